// Where the host meets the plug-in: the wrapper's factory and the one place the engine
// learns of the window, so the engine itself never includes anything above it.
#include "engine/PluginProcessor.h"
#include "window/PluginEditor.h"

juce::AudioProcessorEditor* tovarine::BridgeAudioProcessor::createEditor()
{
    return new BridgeAudioProcessorEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new tovarine::BridgeAudioProcessor();
}
