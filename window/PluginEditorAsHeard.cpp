#include "window/PluginEditor.h"

#include "platform/NativeFileDrag.h"

namespace tovarine
{

namespace
{
// How long the tempo and pitch must stay put before the active row's sample is rendered
// ahead of a drag, so a pitch scrolled through a few steps renders only where it stops.
constexpr double renderAheadAfterMs = 500.0;
// Tooltips follow a host tempo that ramps at most this often.
constexpr double tooltipRefreshMs = 500.0;

juce::String semitoneText (int semitones)
{
    return semitones == 0 ? juce::String ("untransposed")
                          : (semitones > 0 ? "+" : "") + juce::String (semitones) + (std::abs (semitones) == 1 ? " semitone" : " semitones");
}
} // namespace

void BridgeAudioProcessorEditor::setUpAsHeard()
{
    asHeardRenders.onFinished = [this] (AsHeardRenders::Render& render) { asHeardRenderFinished (render); };
}

AsHeardRequest BridgeAudioProcessorEditor::asHeardRequest (const Sound& sound, const juce::File& original) const
{
    AsHeardRequest request;
    request.soundId = (long long) sound.id;
    request.title = sound.title;
    request.isLoop = sound.isLoop;
    request.bpm = sound.bpm;
    request.original = original;
    request.hostTempo = bridgeProcessor.tempoSyncEnabled.load() ? bridgeProcessor.hostBpm.load() : 0.0;
    request.semitones = bridgeProcessor.requestedPitch.load();
    return request;
}

juce::String BridgeAudioProcessorEditor::describeAsHeard (const AsHeardPlan& plan, bool isLoop) const
{
    const auto tempo = plan.hostTempo > 0.0 ? ApiClient::tempoText (plan.hostTempo) + " BPM"
                                            : juce::String (isLoop ? "its own tempo" : "its own length");
    return tempo + ", " + semitoneText (plan.semitones);
}

DragDelivery BridgeAudioProcessorEditor::asHeardDelivery (const Sound& sound, const juce::File& plain, juce::ModifierKeys mods)
{
    if (! mods.isShiftDown() || sound.isPack || ! plain.existsAsFile())
        return {};

    const auto render = asHeardRenders.obtain (asHeardRequest (sound, plain), true);

    // What is heard is the download itself: it goes as ever.
    if (render == nullptr)
        return {};

    const auto description = describeAsHeard (render->plan, sound.isLoop);
    DragDelivery delivery;
    delivery.file = render->plan.target;
    delivery.whenDropped = [render] { return render->dropFile(); };
    delivery.startedStatus = render->finished && render->result.ok
                                 ? "Dragging " + delivery.file.getFileName() + " - " + sound.title + " as heard ("
                                       + description + ")."
                                 : "Dragging " + sound.title + " as heard (" + description
                                       + ") - it drops as soon as it is rendered.";
    delivery.finishedStatus = [render] (bool accepted)
    {
        if (! accepted)
            return juce::String ("Drag cancelled. Your file is ready to drag again; no credits spent.");

        if (! render->result.ok)
            return "Could not render " + render->request.title + " as heard; the original file was dropped instead.";

        return juce::String ("Drop accepted by destination. Rendered file kept in Downloads/Tovarine Sounds/Rendered.");
    };

    return delivery;
}

juce::String BridgeAudioProcessorEditor::asHeardTooltip (const Sound& sound, const juce::File& plain) const
{
    if (sound.isPack)
        return {};

    const auto plan = planAsHeard (asHeardRequest (sound, plain));

    // Heard as downloaded: the plain drag is all there is.
    if (! plan.changesSound)
        return {};

    return "Drag and drop to DAW: " + plain.getFileName() + " as downloaded. Shift-drag: " + plan.target.getFileName()
           + ", as heard (" + describeAsHeard (plan, sound.isLoop) + ")";
}

void BridgeAudioProcessorEditor::updateAsHeard()
{
    const auto tempo = bridgeProcessor.tempoSyncEnabled.load() ? bridgeProcessor.hostBpm.load() : 0.0;
    const auto pitch = bridgeProcessor.requestedPitch.load();
    const auto now = nowMs();

    // A render that runs shows its progress in the status line, unless a download or a
    // search has it.
    if (const auto render = asHeardRenders.running(); render != nullptr && ! downloadBusy && ! searching)
        showTransientStatus ("Rendering " + render->request.title + " as heard (" + describeAsHeard (render->plan, render->request.isLoop)
                                 + ")... " + juce::String (juce::roundToInt (100.0 * render->progress.load())) + "%",
                             1000.0);

    // The rows' tooltips say what a drag delivers now.
    const auto settings = ApiClient::tempoText (tempo) + "|" + juce::String (pitch);

    if (settings != asHeardSettingsShown && now - asHeardTooltipsRefreshedAt >= tooltipRefreshMs)
    {
        asHeardSettingsShown = settings;
        asHeardTooltipsRefreshedAt = now;
        for (auto& row : rows)
            row->refreshDragTooltip();
    }

    // The downloaded sample being auditioned is rendered ahead of a Shift-drag once the
    // settings rest, so that the drop rarely waits.
    if (activeRow == nullptr || ! activeRow->hasLocalFile() || activeRow->getSound().isPack)
    {
        pendingAheadTarget.clear();
        return;
    }

    const auto& sound = activeRow->getSound();
    const auto plan = planAsHeard (asHeardRequest (sound, {}));
    const auto target = plan.changesSound ? plan.target.getFullPathName() : juce::String();

    if (target == aheadTarget)
        return;

    if (target != pendingAheadTarget)
    {
        pendingAheadTarget = target;
        pendingAheadSince = now;
        return;
    }

    if (now - pendingAheadSince < renderAheadAfterMs)
        return;

    aheadTarget = target;

    if (target.isNotEmpty())
        asHeardRenders.obtain (asHeardRequest (sound, activeRow->localFile()), false);
}

void BridgeAudioProcessorEditor::asHeardRenderFinished (AsHeardRenders::Render& render)
{
    // A drag that waited says how it ended; a render made ahead of one says it is ready.
    if (render.wantedByDrag || render.givenUp)
        return;

    showTransientStatus (render.result.ok ? render.request.title + " is rendered as heard ("
                                                + describeAsHeard (render.plan, render.request.isLoop) + "): a drag delivers "
                                                + render.result.file.getFileName() + "."
                                          : render.result.error,
                         4000.0);
}

} // namespace tovarine
