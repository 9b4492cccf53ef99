/*
 * Each call pushes its deadline forward from now: update checks by one hour, heartbeats by five
 * minutes.
 */
#include "plugin/PluginEditor.h"

namespace tovarine
{

void BridgeAudioProcessorEditor::checkForUpdate()
{
    nextUpdateCheckTime = nowMs() + 3600000.0;
}

void BridgeAudioProcessorEditor::reportActivity (const juce::String&)
{
    nextHeartbeatTime = nowMs() + 300000.0;
}

} // namespace tovarine
