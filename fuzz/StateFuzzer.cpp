// The state blob a host hands back from a saved project.
#include "FuzzCheck.h"
#include "engine/PluginProcessor.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace tovarine;

    // One processor for the whole run, as a host keeps one per instance.
    static auto* processor = new BridgeAudioProcessor();
    processor->previewVolume = 0.5f;
    processor->setStateInformation (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));

    const auto volume = processor->previewVolume.load();
    FUZZ_CHECK (std::isfinite (volume) && volume >= 0.0f && volume <= 1.0f);

    // What it saves reads back as the same volume.
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    processor->previewVolume = 0.5f;
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    FUZZ_CHECK (processor->previewVolume.load() == volume);

    return 0;
}
