/*
 * Checks the processor's host-facing shell: its fixed identity and program answers, and that only
 * stereo output with no input is accepted. It also checks the saved state's binary layout, and
 * that restoring state handles malformed, oversized and out-of-range blobs by keeping or clamping
 * the preview volume. Finally it checks the sample-rate fallback with silent output, and that
 * destroying the last instance stops background jobs rather than waiting for them. Each test
 * builds its own BridgeAudioProcessor, so no state passes between tests, apart from the
 * background-job registry in the last one.
 */
#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace tovarine
{

namespace
{
// Lays out a state blob by hand: a magic int, the text's UTF-8 byte count, the text, then a zero
// byte. The blob is 9 bytes longer than the text, the same layout getStateInformation is checked
// to produce.
juce::MemoryBlock blobFor (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    // false means the stream starts writing at the block's beginning rather than appending.
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) xmlText.getNumBytesAsUTF8());
    out << xmlText;
    out.writeByte (0);
    return block;
}

// An XML declaration followed by one empty element carrying only previewVolume. The tag can be
// changed to test tag matching.
juce::String volumeXml (const juce::String& value, const juce::String& tag = "TovarineSoundsBridge")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + tag + " previewVolume=\"" + value + "\"/>";
}

} // namespace

TEST (ProcessorShell, ReportsItsIdentityToTheHost)
{
    BridgeAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Tovarine Bridge");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    processor.setCurrentProgram (3);
    // Program 3 does not exist, so the single program stays current.
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (processor.getParameters().isEmpty());
}

TEST (ProcessorShell, AcceptsOnlyStereoOutWithoutInput)
{
    using Set = juce::AudioChannelSet;
    const struct
    {
        const char* name;
        Set input, output;
        bool supported;
    } cases[] = {
        { "stereo out, no input", Set::disabled(), Set::stereo(), true },
        { "mono out", Set::disabled(), Set::mono(), false },
        { "5.1 out", Set::disabled(), Set::create5point1(), false },
        { "stereo in and out", Set::stereo(), Set::stereo(), false },
        { "no output", Set::disabled(), Set::disabled(), false },
    };

    BridgeAudioProcessor processor;

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // An input bus is added only when the case has one, so the "no input" layouts have no
        // input buses at all.
        if (! c.input.isDisabled())
            layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.supported) << c.name;
    }

    juce::AudioProcessor::BusesLayout noBuses;
    // A layout with no output bus is rejected as well.
    EXPECT_FALSE (processor.isBusesLayoutSupported (noBuses));
}

TEST (ProcessorShell, SavedVolumeRestoresInAFreshInstance)
{
    BridgeAudioProcessor saved;
    saved.previewVolume = 0.35f;
    juce::MemoryBlock blob;
    saved.getStateInformation (blob);

    // More than the 9 bytes of header and terminator, so an XML body exists.
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (blob.getData()), 0x21324356u);
    // The length field at offset 4 counts only the text: the total minus the 8 header bytes and
    // the final zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (static_cast<const char*> (blob.getData()) + 4), blob.getSize() - 9);
    EXPECT_EQ (static_cast<const char*> (blob.getData())[blob.getSize() - 1], 0);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "TovarineSoundsBridge");
    EXPECT_EQ (xml->getNumChildElements(), 0);
    EXPECT_EQ (xml->getNumAttributes(), 1);

    BridgeAudioProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_NEAR (restored.previewVolume.load(), 0.35f, 1e-6f);
}

TEST (ProcessorShell, StateBlobsAreReadDefensively)
{
    const auto valid = blobFor (volumeXml ("0.5"));
    auto wrongMagic = valid;
    // Changing the first byte breaks the magic number, so the blob must be ignored.
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    auto lengthBeyondData = blobFor (volumeXml ("0.25"));
    const uint32_t hugeLength = 100000;
    // Overwrites the length field (bytes 4 to 7) with 100000, far past the data. The expected 0.25
    // shows the text is still read.
    lengthBeyondData.copyFrom (&hugeLength, 4, 4);
    // Only the header, with no text after it.
    const juce::MemoryBlock shortBlob (valid.getData(), 8);
    const juce::MemoryBlock garbage ("\x56\x43\x32\x21\x05\x00\x00\x00<<<<<", 13);

    // The header's encoding name broken by UTF-8 lead bytes without their continuations.
    auto malformed = blobFor (volumeXml ("0.5"));
    for (int i = 40; i < 60; ++i)
        static_cast<char*> (malformed.getData())[i] = (char) 0xcb;

    const auto nested = [] (int depth)
    {
        // Wraps depth nested empty <a> elements inside a valid root element, for the depth and
        // size cases below.
        return "<TovarineSoundsBridge previewVolume=\"0.5\">" + juce::String::repeatedString ("<a>", depth)
             + juce::String::repeatedString ("</a>", depth) + "</TovarineSoundsBridge>";
    };

    const struct
    {
        const char* name;
        juce::MemoryBlock blob;
        // The values clamp to 0 to 1, and a missing attribute gives 1. An unusable number, blob or
        // tag leaves the 0.7 in place, and the tag matches in any case.
        float expected; // starting from 0.7
    } cases[] = {
        { "valid", valid, 0.5f },
        { "wrong magic", wrongMagic, 0.7f },
        { "eight bytes", shortBlob, 0.7f },
        { "declared length beyond data", lengthBeyondData, 0.25f },
        { "not XML", garbage, 0.7f },
        { "wrong tag", blobFor (volumeXml ("0.5", "SomethingElse")), 0.7f },
        { "tag in other case", blobFor (volumeXml ("0.5", "tovarinesoundsbridge")), 0.5f },
        { "NaN", blobFor (volumeXml ("nan")), 0.7f },
        { "beyond float range", blobFor (volumeXml ("1e300")), 0.7f },
        { "above one", blobFor (volumeXml ("2.5")), 1.0f },
        { "negative", blobFor (volumeXml ("-1")), 0.0f },
        { "missing attribute", blobFor ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TovarineSoundsBridge/>"), 1.0f },
        { "empty", juce::MemoryBlock(), 0.7f },
        // What the framework's XML reader runs past the end of, recurses into or never finishes:
        // only the start tag is read.
        { "malformed UTF-8 in the declaration", malformed, 0.7f },
        { "deeply nested children", blobFor (nested (5000)), 0.5f },
        { "larger than a saved state", blobFor (nested (100000)), 0.7f },
        { "children the framework's reader loops on", blobFor (R"(<TovarineSoundsBridge >><a><a>a><a a>a <&>><aa;<:>a<?)"
                                                                 "\n" R"(>&<!a>aae<<a><a>a >a><a>a <&>>)"), 1.0f },
        { "unquoted attribute", blobFor ("<TovarineSoundsBridge previewVolume=0.5/>"), 0.7f },
        { "unterminated declaration", blobFor ("<?xml version=\"1.0\" <TovarineSoundsBridge previewVolume=\"0.5\"/>"), 0.7f },
        { "text where a number belongs", blobFor (volumeXml ("loud")), 0.0f },
        { "exponent beyond any double", blobFor (volumeXml ("1e99999999999")), 0.7f },
    };

    for (const auto& c : cases)
    {
        BridgeAudioProcessor processor;
        processor.previewVolume = 0.7f;
        processor.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_FLOAT_EQ (processor.previewVolume.load(), c.expected) << c.name;
    }

    BridgeAudioProcessor processor;
    processor.previewVolume = 0.7f;
    // A null pointer with a non-zero size must also leave the volume untouched.
    processor.setStateInformation (nullptr, 64);
    EXPECT_FLOAT_EQ (processor.previewVolume.load(), 0.7f);
}

TEST (ProcessorShell, PrepareFallsBackTo44100AndOutputsSilence)
{
    BridgeAudioProcessor processor;
    // A rate of 0 is replaced by 44100, and a real rate is kept as given.
    processor.prepareToPlay (0.0, 512);
    EXPECT_EQ (processor.currentSampleRate.load(), 44100.0);
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.currentSampleRate.load(), 48000.0);

    juce::AudioBuffer<float> buffer (2, 512);
    // Filling with 0.5 first shows that processBlock writes silence when no preview plays, rather
    // than passing the buffer through.
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 10);
    processor.processBlock (buffer, midi);

    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    // The MIDI buffer comes back with its note-on, so incoming MIDI is neither consumed nor
    // answered.
    EXPECT_EQ (midi.getNumEvents(), 1);
}

// Closing the last instance never waits for work nobody owns (a usage report to a slow
// service): that work is stopped at once with everything else, not given time to finish by
// itself (a job here that would finish within two seconds), and nothing is left running.
TEST (ProcessorShell, TheLastInstanceStopsUnownedJobsInsteadOfWaitingForThem)
{
    // started hands the job's start to the test thread. sawStop and finishedByItself record which
    // way the job ended.
    std::atomic<bool> started { false }, sawStop { false }, finishedByItself { false };

    auto instance = std::make_unique<BridgeAudioProcessor>();

    ASSERT_TRUE (launchBackgroundThread ([&]
    {
        started = true;
        const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds (2);

        // The job runs until told to stop, giving up on its own only after two seconds.
        while (! BackgroundJobs::shouldStop())
        {
            if (std::chrono::steady_clock::now() > giveUpAt)
            {
                finishedByItself = true;
                return;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        sawStop = true;
    }));

    // Waits until the job is running, so the reset below happens while it is still in progress.
    while (! started)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    instance.reset();

    // These checks run right after reset returns. They pass only if destroying the instance
    // signalled the job, the job returned at once, and no job was left counted as running.
    EXPECT_TRUE (sawStop);
    EXPECT_FALSE (finishedByItself);
    EXPECT_EQ (BackgroundJobs::running(), 0);
}

} // namespace tovarine
