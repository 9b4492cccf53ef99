#pragma once

#include "HostSupport.h"

#include <memory>

namespace tovarine::test
{

// The plug-in's own state document (the framework's binary XML) inside what a host saves for
// it, and back: each format wraps it in its own way.
struct BridgeState
{
    // Null when the host's blob holds no state of the plug-in's.
    static std::unique_ptr<juce::XmlElement> pluginXml (BridgeFormat format, const juce::MemoryBlock& hostBlob);

    // The host's blob with the plug-in's previewVolume attribute set to a three-character value.
    static juce::MemoryBlock withPreviewVolume (BridgeFormat format, const juce::MemoryBlock& hostBlob, const char* value);
};

} // namespace tovarine::test
