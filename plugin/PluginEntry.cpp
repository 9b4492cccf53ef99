// Where the host meets the plug-in: the wrapper's factory and the one place the engine
// learns of the window, so the engine itself never includes anything above it.
#include "engine/PluginProcessor.h"
#include "window/PluginEditor.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
// The standalone app's audio device, which its holder opens (or fails to) for the window.
tovarine::BridgeAudioProcessorEditor::StandaloneAudio standaloneAudio()
{
    return {
        []
        {
            // No holder to ask: nothing says the output is closed.
            auto* holder = juce::StandalonePluginHolder::getInstance();
            auto* device = holder != nullptr ? holder->deviceManager.getCurrentAudioDevice() : nullptr;
            return holder == nullptr || (device != nullptr && device->isPlaying());
        },
        []
        {
            if (auto* holder = juce::StandalonePluginHolder::getInstance())
                holder->showAudioSettingsDialog();
        },
    };
}
} // namespace

juce::AudioProcessorEditor* tovarine::BridgeAudioProcessor::createEditor()
{
    auto editor = std::make_unique<BridgeAudioProcessorEditor> (*this);

    if (wrapperType == wrapperType_Standalone)
        editor->setStandaloneAudio (standaloneAudio());

    return editor.release();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new tovarine::BridgeAudioProcessor();
}
