/*
 * Loads the VST3 bundle directly through juce::VST3PluginFormat and checks what a VST3 host sees:
 * description, buses, parameters, MIDI flags, silence under notes and a state round trip. SetUp
 * scans the bundle into types and requires exactly one description, which createInstance then
 * instantiates for each test. The state helpers unwrap JUCE's host blob in layers: binary-wrapped
 * XML, then an IComponent child holding the component state in Base64, then the plug-in's XML
 * document, found by its "<?xml" header. The saved-state test patches that document in place and
 * wraps it back up through the same layers before restoring it.
 */
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstring>

namespace
{

class Vst3Host : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp keeps the test body from running, so every test can index
        // types[0].
        format.findAllTypesForFile (types, TOVARINE_VST3_BUNDLE);
        ASSERT_EQ (types.size(), 1) << "bundle: " << TOVARINE_VST3_BUNDLE;
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        // This uses EXPECT rather than ASSERT because the helper returns a value. Callers assert
        // on null themselves, and the loader's error text is printed here.
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    // The plug-in's own XML document inside a component state.
    static juce::String xmlInside (const juce::MemoryBlock& component)
    {
        const auto* bytes = static_cast<const char*> (component.getData());
        const auto* end = bytes + component.getSize();
        const char marker[] = "<?xml";
        // Searches for the marker's five characters, leaving out the array's terminating nul. When
        // no header is found, the result is an empty string.
        const auto* start = std::search (bytes, end, marker, marker + 5);
        if (start == end)
            return {};
        // strnlen stops at the first nul byte or at the end of the block, whichever comes first,
        // so any bytes after a nul-terminated document are left out.
        return juce::String::fromUTF8 (start, (int) strnlen (start, (size_t) (end - start)));
    }

    // The component state inside the host's blob is the plug-in's own blob.
    static juce::String componentStateText (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock hostBlob;
        instance.getStateInformation (hostBlob);
        // getXmlFromBinary yields null for a blob that is not in JUCE's binary XML form, which
        // gives an empty string here.
        const auto hostXml = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize());
        if (hostXml == nullptr)
            return {};
        juce::MemoryBlock component;
        // The child's text is the Base64 of the component state that holds the plug-in's XML.
        component.fromBase64Encoding (hostXml->getChildByName ("IComponent")->getAllSubText());
        return xmlInside (component);
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
};

TEST_F (Vst3Host, DescribesAStereoInstrument)
{
    // SetUp has asserted that there is exactly one entry.
    const auto& description = *types[0];
    EXPECT_EQ (description.name, "Tovarine Bridge");
    EXPECT_EQ (description.manufacturerName, "Tovarine");
    EXPECT_EQ (description.version, "0.1.0");
    EXPECT_EQ (description.category, "Instrument|Synth");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 0);
    EXPECT_EQ (description.numOutputChannels, 2);

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    // VST3 hosts always get the wrapper's own bypass switch; the plug-in adds nothing.
    for (auto* parameter : instance->getParameters())
        EXPECT_EQ (parameter, instance->getBypassParameter()) << "unexpected parameter " << parameter->getName (64);
    EXPECT_LE (instance->getParameters().size(), 1);
    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getChannelCountOfBus (false, 0), 2);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_TRUE (instance->hasEditor());
}

TEST_F (Vst3Host, StaysSilentWithMidiNotes)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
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

TEST_F (Vst3Host, SavedStateRestoresInASecondInstance)
{
    auto first = createInstance();
    ASSERT_NE (first, nullptr);

    // Give the first instance a volume other than the default through a state of its own kind.
    juce::MemoryBlock hostBlob;
    first->getStateInformation (hostBlob);
    auto hostXml = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize());
    ASSERT_NE (hostXml, nullptr);
    auto* componentXml = hostXml->getChildByName ("IComponent");
    ASSERT_NE (componentXml, nullptr);
    juce::MemoryBlock component;
    ASSERT_TRUE (component.fromBase64Encoding (componentXml->getAllSubText()));
    // The attribute as the default state spells it; the patch below replaces only its value.
    const char original[] = "previewVolume=\"1.0\"";
    const auto* bytes = static_cast<char*> (component.getData());
    const auto* found = std::search (bytes, bytes + component.getSize(), original, original + strlen (original));
    ASSERT_NE (found, bytes + component.getSize()) << xmlInside (component);
    juce::MemoryBlock edited (component);
    // "0.5" and "1.0" are both three bytes, so the patch keeps the block's size and every offset
    // in it. The write starts just past the 15 characters of previewVolume=": an attribute found
    // at byte 100 has its value at byte 115.
    edited.copyFrom ("0.5", (int) (found - bytes) + (int) strlen ("previewVolume=\""), 3);
    // Clearing the old text first matters, since otherwise getAllSubText would return the old and
    // new Base64 run together.
    componentXml->deleteAllTextElements();
    componentXml->addTextElement (edited.toBase64Encoding());
    juce::MemoryBlock editedBlob;
    // Rewraps the edited XML in JUCE's binary form, the same form getStateInformation produced.
    juce::AudioProcessor::copyXmlToBinary (*hostXml, editedBlob);
    first->setStateInformation (editedBlob.getData(), (int) editedBlob.getSize());
    // Confirms the first instance took the edit before its state is saved.
    ASSERT_TRUE (componentStateText (*first).contains ("previewVolume=\"0.5\""));

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    // The second instance starts from defaults and gets only the blob the first one saved after
    // the edit.
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (componentStateText (*second).contains ("previewVolume=\"0.5\"")) << componentStateText (*second);
}

} // namespace
