/*
 * Takes the plug-in's own XML state out of what a host saved for it, and writes a changed
 * previewVolume back into that saved blob, for each bridge format. For VST3 the host blob is the
 * framework's binary XML; its IComponent child holds the component stream as base64, and the XML
 * document sits in that stream after a binary header. For LV2 the blob is Turtle text, and its
 * StateString literal is base64 of the framework's binary XML. pluginXml reads through these
 * helpers, and withPreviewVolume reuses them to edit and re-wrap the state.
 */
#include "BridgeState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace tovarine::test
{

namespace
{
// Gives an empty block when the blob is not the framework's binary XML or has no IComponent child.
juce::MemoryBlock vst3Component (const juce::MemoryBlock& hostBlob)
{
    juce::MemoryBlock component;
    if (auto hostXml = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize()))
        if (auto* componentXml = hostXml->getChildByName ("IComponent"))
            component.fromBase64Encoding (componentXml->getAllSubText());
    return component;
}

// The framework's binary header before the document may hold zero bytes.
juce::String xmlTextInside (const juce::MemoryBlock& component)
{
    const auto* bytes = static_cast<const char*> (component.getData());
    const auto* end = bytes + component.getSize();
    const char marker[] = "<?xml";
    // The marker is five characters, so the end pointer leaves out the string's terminating zero.
    const auto* start = std::search (bytes, end, marker, marker + 5);
    if (start == end)
        return {};
    // strnlen stops at the first zero byte after the marker or at the block's end, so trailing
    // binary bytes never reach the parser.
    return juce::String::fromUTF8 (start, (int) strnlen (start, (size_t) (end - start)));
}

// The host saves an LV2 preset in Turtle; the plug-in's blob is its one state string.
juce::String lv2StateString (const juce::MemoryBlock& hostBlob)
{
    // Takes the text after ":StateString>", then the part between the next two double quotes. For
    // example ':StateString> "QUJD" ;' gives QUJD, and a missing tag gives an empty string.
    return hostBlob.toString().fromFirstOccurrenceOf (":StateString>", false, false)
                              .fromFirstOccurrenceOf ("\"", false, false)
                              .upToFirstOccurrenceOf ("\"", false, false);
}
} // namespace

std::unique_ptr<juce::XmlElement> BridgeState::pluginXml (BridgeFormat format, const juce::MemoryBlock& hostBlob)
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

juce::MemoryBlock BridgeState::withPreviewVolume (BridgeFormat format, const juce::MemoryBlock& hostBlob, const char* value)
{
    if (format == BridgeFormat::vst3)
    {
        // The wrapper frames the plug-in's blob inside the component stream: edit it in place.
        auto hostXml = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize());
        auto* componentXml = hostXml->getChildByName ("IComponent");
        auto component = vst3Component (hostBlob);
        // Only the literal text previewVolume="1.0" is matched, so the stored state must still
        // hold that value.
        const char original[] = "previewVolume=\"1.0\"";
        auto* bytes = static_cast<char*> (component.getData());
        auto* found = std::search (bytes, bytes + component.getSize(), original, original + strlen (original));
        // When the text is not found, the message prints the embedded document, and the blob is
        // re-wrapped without any change.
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
    // The whole base64 literal is swapped for the re-encoded document; the Turtle is plain text,
    // so a change in length does no harm.
    auto text = hostBlob.toString().replace (lv2StateString (hostBlob), pluginBlob.toBase64Encoding());
    // The block is built from the string's UTF-8 bytes without a terminating zero.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

} // namespace tovarine::test
