/*
 * Runs two background reports for the editor: a release check whose answer shows or hides the
 * upgrade link, and an activity heartbeat sent only when signed in. Both workers get copies of the
 * API settings, and only the release check reaches back into the window, through a SafePointer
 * checked on the message thread.
 */
#include "window/PluginEditor.h"

namespace tovarine
{

void BridgeAudioProcessorEditor::checkForUpdate()
{
    // The next check is set for one hour ahead before the request starts, so a failed check still
    // waits the full hour.
    nextUpdateCheckTime = nowMs() + 3600000.0;

    juce::Component::SafePointer<BridgeAudioProcessorEditor> safeThis (this);
    const ApiClient client { api.baseUrl, {} };

    backgroundJobs.launch ([safeThis, client]
    {
        auto release = client.checkForRelease();

        juce::MessageManager::callAsync ([safeThis, release = std::move (release)]
        {
            // A failed check changes nothing, so the link keeps whatever state the last good
            // answer left.
            if (safeThis != nullptr && release.ok)
                safeThis->applyRelease (release);
        });
    });
}

void BridgeAudioProcessorEditor::applyRelease (const BridgeReleaseResponse& release)
{
    updateLink.setVisible (release.upgradeAvailable);

    if (release.upgradeAvailable)
    {
        updateLink.setButtonText (release.message.isNotEmpty() ? release.message
                                                               : juce::String ("New version available. Please Upgrade!"));
        updateLink.setURL (release.downloadUrl.isEmpty() ? api.baseUrl : release.downloadUrl);
        updateLink.setTooltip ("Tovarine Bridge " + release.latestVersion + " is available");
    }

    // resized() is called because showing or hiding the link changes the layout.
    resized();
}

void BridgeAudioProcessorEditor::reportActivity (const juce::String& event)
{
    // The five-minute heartbeat timer is reset even when signed out, so a missing token does not
    // cause a retry on every tick.
    nextHeartbeatTime = nowMs() + 300000.0;

    if (api.token.isEmpty())
        return;

    ActivityEvent report;
    report.sessionId = activitySessionId;
    // The counter is incremented first, so the first report in a session has sequence 1.
    report.sequence = ++activitySequence;
    report.event = event;
    report.pluginFormat = juce::AudioProcessor::getWrapperTypeDescription (processor.wrapperType);
    report.host = juce::PluginHostType().getHostDescription();

    // The worker holds no reference to the window: "closed" is sent from the destructor.
    launchBackgroundThread ([client = api, report]
    {
        client.sendActivity (makeActivityPayload (report));
    });
}

} // namespace tovarine
