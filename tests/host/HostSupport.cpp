#include "HostSupport.h"

#include <gtest/gtest.h>

namespace juce
{
// The framework's one-message pump (its public loop cannot be restarted once stopped).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tovarine::test
{

void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}

const char* formatName (BridgeFormat format)
{
    return format == BridgeFormat::vst3 ? "VST3" : "LV2";
}

static std::unique_ptr<juce::AudioPluginFormat> makeFormat (BridgeFormat format)
{
    if (format == BridgeFormat::vst3)
        return std::make_unique<juce::VST3PluginFormat>();

    auto lv2 = std::make_unique<juce::LV2PluginFormat>();
    // LV2 plug-ins are found by URI among the bundles of a search path: only ours.
    lv2->searchPathsForPlugins (juce::FileSearchPath (juce::File (TOVARINE_LV2_BUNDLE).getParentDirectory().getFullPathName()),
                                false, false);
    return lv2;
}

static std::unique_ptr<juce::PluginDescription> describe (juce::AudioPluginFormat& pluginFormat, BridgeFormat format)
{
    juce::OwnedArray<juce::PluginDescription> types;
    pluginFormat.findAllTypesForFile (types, format == BridgeFormat::vst3 ? TOVARINE_VST3_BUNDLE : TOVARINE_LV2_URI);

    if (types.size() != 1)
    {
        ADD_FAILURE() << "no single " << formatName (format) << " plug-in in " << (format == BridgeFormat::vst3 ? TOVARINE_VST3_BUNDLE : TOVARINE_LV2_BUNDLE);
        return {};
    }

    return std::unique_ptr<juce::PluginDescription> (types.removeAndReturn (0));
}

std::unique_ptr<juce::PluginDescription> describeBridgePlugin (BridgeFormat format)
{
    return describe (*makeFormat (format), format);
}

std::unique_ptr<juce::AudioPluginInstance> loadBridgePlugin (double sampleRate, int blockSize, BridgeFormat format)
{
    const auto pluginFormat = makeFormat (format);
    const auto description = describe (*pluginFormat, format);

    if (description == nullptr)
        return {};

    juce::String error;
    auto instance = pluginFormat->createInstanceFromDescription (*description, sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ScriptedPlayHead::getPosition() const
{
    PositionInfo info;
    const auto samples = samplePosition.load();
    info.setBpm (bpm);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setIsPlaying (playing.load());
    info.setTimeInSamples (samples);
    info.setTimeInSeconds ((double) samples / sampleRate);
    info.setPpqPosition ((double) samples / sampleRate * bpm / 60.0);
    return info;
}

} // namespace tovarine::test
