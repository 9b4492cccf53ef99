/*
 * Runs one set of host-side checks against the built bridge plug-in, once for each format in the
 * suite: VST3 always, and LV2 as well where JUCE_PLUGINHOST_LV2 is set. Every test body reads the
 * format from GetParam, so the fixture's createInstance and previewVolumeOf load and inspect the
 * instance in that format. BridgeState turns each format's state blob into the plug-in's XML and
 * back. The checks cover the description, buses, parameters and MIDI flags, the program list,
 * silence under notes, and a state round trip between two instances. An LV2-only test reads the
 * Turtle files in the bundle.
 */
#include "BridgeState.h"
#include "HostSupport.h"

#include <gtest/gtest.h>

namespace tovarine::test
{

namespace
{

class PluginHost : public testing::TestWithParam<BridgeFormat>
{
protected:
    // Loads at 48 kHz with 512-sample blocks, the same settings the audio test later passes to
    // prepareToPlay.
    std::unique_ptr<juce::AudioPluginInstance> createInstance() { return loadBridgePlugin (48000.0, 512, GetParam()); }

    juce::String previewVolumeOf (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock blob;
        instance.getStateInformation (blob);
        const auto xml = BridgeState::pluginXml (GetParam(), blob);
        return xml == nullptr ? juce::String ("<no state>") : xml->getStringAttribute ("previewVolume", "<none>");
    }
};

TEST_P (PluginHost, DescribesAStereoInstrument)
{
    const auto description = describeBridgePlugin (GetParam());
    ASSERT_NE (description, nullptr);
    EXPECT_EQ (description->name, "Tovarine Bridge");
    EXPECT_EQ (description->manufacturerName, "Tovarine");
    EXPECT_TRUE (description->isInstrument);
    EXPECT_EQ (description->numInputChannels, 0);
    EXPECT_EQ (description->numOutputChannels, 2);
    // Version and category are compared only for VST3.
    if (GetParam() == BridgeFormat::vst3)
    {
        EXPECT_EQ (description->version, "0.1.0");
        EXPECT_EQ (description->category, "Instrument|Synth");
    }

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    // Hosts always get the wrapper's own bypass switch; the plug-in adds nothing.
    for (auto* parameter : instance->getParameters())
        EXPECT_EQ (parameter, instance->getBypassParameter()) << "unexpected parameter " << parameter->getName (64);
    // With the loop above, this allows either no parameter at all or only the wrapper's bypass.
    EXPECT_LE (instance->getParameters().size(), 1);
    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getChannelCountOfBus (false, 0), 2);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_TRUE (instance->hasEditor());
}

TEST_P (PluginHost, ListsItsOneProgramByName)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    // The host must see exactly one program, and it must be named "Default".
    EXPECT_EQ (programNamesSeenByHost (*instance, GetParam()), juce::StringArray ("Default"));
}

TEST_P (PluginHost, StaysSilentWithMidiNotes)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    // Eight blocks, each with a note-on at sample 17 and its note-off at 400, a semitone higher
    // each time (60 to 67). getMagnitude covers every channel, so any output at all fails the
    // block.
    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block, 0.9f), 17);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60 + block), 400);
        instance->processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f) << "block " << block;
    }

    instance->releaseResources();
}

TEST_P (PluginHost, SavedStateRestoresInASecondInstance)
{
    auto first = createInstance();
    ASSERT_NE (first, nullptr);
    ASSERT_EQ (previewVolumeOf (*first), "1.0");

    // Give the first instance a volume other than the default through a state of its own kind.
    juce::MemoryBlock defaultState;
    first->getStateInformation (defaultState);
    // The edit goes through the format's own state encoding, so setStateInformation receives a
    // blob shaped like one the plug-in wrote itself.
    const auto edited = BridgeState::withPreviewVolume (GetParam(), defaultState, "0.5");
    first->setStateInformation (edited.getData(), (int) edited.getSize());
    ASSERT_EQ (previewVolumeOf (*first), "0.5");

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    // The second instance gets the blob the first saved after the edit, not the edited one, so the
    // test also proves that getStateInformation carries the new value.
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (previewVolumeOf (*second), "0.5");
}

#if JUCE_PLUGINHOST_LV2
// The LV2 metadata as JUCE's manifest writer left it in the bundle.
TEST (Lv2Bundle, TurtleNamesTheProgramAndGivesTheMakersAddressAsAMailtoUri)
{
    const juce::File bundle (TOVARINE_LV2_BUNDLE);
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
    const auto dsp = bundle.getChildFile ("dsp.ttl").loadFileAsString();
    ASSERT_TRUE (manifest.contains ("a pset:Preset")) << manifest;

    // Cuts the text from the preset's type statement to the first " ." that ends it, so the label
    // check cannot match a label elsewhere in the manifest.
    const auto preset = manifest.fromFirstOccurrenceOf ("a pset:Preset", false, false).upToFirstOccurrenceOf (" .", false, false);
    EXPECT_TRUE (preset.contains ("rdfs:label \"Default\" ;")) << preset;

    // A bare address would be read as a file inside the bundle.
    const auto mailbox = dsp.fromFirstOccurrenceOf ("foaf:mbox <", false, false).upToFirstOccurrenceOf (">", false, false);
    // The mbox object must be a mailto URI, matched exactly.
    EXPECT_EQ (mailbox, "mailto:support@tovarine.com") << dsp;
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginHost, testing::Values (BridgeFormat::vst3, BridgeFormat::lv2),
                          [] (const auto& info) { return std::string (formatName (info.param)); });
#else
// Windows has no LV2 bundle.
INSTANTIATE_TEST_SUITE_P (Formats, PluginHost, testing::Values (BridgeFormat::vst3),
                          [] (const auto& info) { return std::string (formatName (info.param)); });
#endif

} // namespace

} // namespace tovarine::test
