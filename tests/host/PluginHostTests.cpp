#include "HostSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace tovarine::test
{

namespace
{

// The plug-in's own state blob (the framework's binary XML) inside what the host saves, and
// back: each format wraps it in its own way.
class StateBlob
{
public:
    static std::unique_ptr<juce::XmlElement> pluginXml (BridgeFormat format, const juce::MemoryBlock& hostBlob)
    {
        if (format == BridgeFormat::vst3)
        {
            const auto component = vst3Component (hostBlob);
            return juce::parseXML (xmlTextInside (component));
        }

        juce::MemoryBlock pluginBlob;
        if (! pluginBlob.fromBase64Encoding (lv2StateString (hostBlob)))
            return {};
        return juce::AudioProcessor::getXmlFromBinary (pluginBlob.getData(), (int) pluginBlob.getSize());
    }

    // The host blob with the plug-in's previewVolume attribute set to a three-character value.
    static juce::MemoryBlock withPreviewVolume (BridgeFormat format, const juce::MemoryBlock& hostBlob, const char* value)
    {
        if (format == BridgeFormat::vst3)
        {
            // The wrapper frames the plug-in's blob inside the component stream: edit it in place.
            auto hostXml = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize());
            auto* componentXml = hostXml->getChildByName ("IComponent");
            auto component = vst3Component (hostBlob);
            const char original[] = "previewVolume=\"1.0\"";
            auto* bytes = static_cast<char*> (component.getData());
            auto* found = std::search (bytes, bytes + component.getSize(), original, original + strlen (original));
            EXPECT_NE (found, bytes + component.getSize()) << xmlTextInside (component);
            if (found != bytes + component.getSize())
                std::memcpy (found + strlen ("previewVolume=\""), value, 3);
            componentXml->deleteAllTextElements();
            componentXml->addTextElement (component.toBase64Encoding());
            juce::MemoryBlock edited;
            juce::AudioProcessor::copyXmlToBinary (*hostXml, edited);
            return edited;
        }

        auto xml = pluginXml (format, hostBlob);
        EXPECT_NE (xml, nullptr);
        if (xml == nullptr)
            return hostBlob;
        xml->setAttribute ("previewVolume", value);
        juce::MemoryBlock pluginBlob;
        juce::AudioProcessor::copyXmlToBinary (*xml, pluginBlob);
        auto text = hostBlob.toString().replace (lv2StateString (hostBlob), pluginBlob.toBase64Encoding());
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

private:
    static juce::MemoryBlock vst3Component (const juce::MemoryBlock& hostBlob)
    {
        juce::MemoryBlock component;
        if (auto hostXml = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize()))
            if (auto* componentXml = hostXml->getChildByName ("IComponent"))
                component.fromBase64Encoding (componentXml->getAllSubText());
        return component;
    }

    static juce::String xmlTextInside (const juce::MemoryBlock& component)
    {
        const auto* bytes = static_cast<const char*> (component.getData());
        const auto* end = bytes + component.getSize();
        const char marker[] = "<?xml";
        const auto* start = std::search (bytes, end, marker, marker + 5);
        if (start == end)
            return {};
        return juce::String::fromUTF8 (start, (int) strnlen (start, (size_t) (end - start)));
    }

    // The host saves an LV2 preset in Turtle; the plug-in's blob is its one state string.
    static juce::String lv2StateString (const juce::MemoryBlock& hostBlob)
    {
        return hostBlob.toString().fromFirstOccurrenceOf (":StateString>", false, false)
                                  .fromFirstOccurrenceOf ("\"", false, false)
                                  .upToFirstOccurrenceOf ("\"", false, false);
    }
};

class PluginHost : public testing::TestWithParam<BridgeFormat>
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> createInstance() { return loadBridgePlugin (48000.0, 512, GetParam()); }

    juce::String previewVolumeOf (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock blob;
        instance.getStateInformation (blob);
        const auto xml = StateBlob::pluginXml (GetParam(), blob);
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
    EXPECT_LE (instance->getParameters().size(), 1);
    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getChannelCountOfBus (false, 0), 2);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_TRUE (instance->hasEditor());
}

TEST_P (PluginHost, StaysSilentWithMidiNotes)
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

TEST_P (PluginHost, SavedStateRestoresInASecondInstance)
{
    auto first = createInstance();
    ASSERT_NE (first, nullptr);
    ASSERT_EQ (previewVolumeOf (*first), "1.0");

    // Give the first instance a volume other than the default through a state of its own kind.
    juce::MemoryBlock defaultState;
    first->getStateInformation (defaultState);
    const auto edited = StateBlob::withPreviewVolume (GetParam(), defaultState, "0.5");
    first->setStateInformation (edited.getData(), (int) edited.getSize());
    ASSERT_EQ (previewVolumeOf (*first), "0.5");

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (previewVolumeOf (*second), "0.5");
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginHost, testing::Values (BridgeFormat::vst3, BridgeFormat::lv2),
                          [] (const auto& info) { return std::string (formatName (info.param)); });

} // namespace

} // namespace tovarine::test
