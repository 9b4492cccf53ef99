/*
 * Connects result rows to preview playback in the processor. makeResultRow gives each row
 * callbacks guarded by a SafePointer into the editor. togglePreview either pauses or resumes the
 * active row or starts a background load tagged with a number from the shared previewGeneration
 * counter. installLoadedPreview accepts a loaded preview only if no later load, stop or change of
 * results has moved that counter on. activeRow, previewLoading and the counter are the state that
 * togglePreview, seekRow, navigateFrom and stopRowPreview share.
 */
#include "window/PluginEditor.h"

#include "media/PreviewLoader.h"

namespace tovarine
{

std::unique_ptr<ResultRow> BridgeAudioProcessorEditor::makeResultRow (Sound sound)
{
    // New rows mean new results: what was prepared for the old ones is dropped. Loads
    // still running keep the cache they started with.
    if (rows.empty())
        preparedPreviews = std::make_shared<PreparedPreviewCache>();

    juce::Component::SafePointer<BridgeAudioProcessorEditor> safeThis (this);

    // The callbacks, in order, handle play or pause, seek, arrow navigation, opening a pack,
    // download and a timed status message. Each one does nothing once the editor is gone.
    auto row = std::make_unique<ResultRow> (
        std::move (sound),
        [safeThis] (ResultRow* r)
        {
            if (safeThis != nullptr)
                safeThis->togglePreview (r, 0.0);
        },
        [safeThis] (ResultRow* r, double proportion)
        {
            if (safeThis != nullptr)
                safeThis->seekRow (r, proportion);
        },
        [safeThis] (ResultRow* r, int delta)
        {
            if (safeThis != nullptr)
                safeThis->navigateFrom (r, delta);
        },
        [safeThis] (const Sound& packSound)
        {
            if (safeThis != nullptr)
                safeThis->openPack (packSound);
        },
        [safeThis] (const Sound& s)
        {
            if (safeThis != nullptr)
                safeThis->requestDownload (s);
        },
        [safeThis] (const juce::String& text)
        {
            if (safeThis != nullptr)
                safeThis->showTransientStatus (text, 4000.0);
        });

    row->onLabelFilter = [safeThis] (const juce::String& name)
    {
        if (safeThis != nullptr)
            safeThis->filterByLabel (name);
    };

    row->onStopPreview = [safeThis]
    {
        if (safeThis != nullptr)
            safeThis->stopRowPreview();
    };

    row->deliverDrag = [safeThis] (const Sound& s, const juce::File& plain, juce::ModifierKeys mods)
    {
        // Without an editor, a drag gets a default-constructed DragDelivery.
        return safeThis != nullptr ? safeThis->asHeardDelivery (s, plain, mods) : DragDelivery();
    };

    row->dragTooltipFor = [safeThis] (const Sound& s, const juce::File& plain)
    {
        return safeThis != nullptr ? safeThis->asHeardTooltip (s, plain) : juce::String();
    };

    row->refreshDragTooltip();

    return row;
}

void BridgeAudioProcessorEditor::togglePreview (ResultRow* row, double startProportion)
{
    // Placeholder rows, and states where previews cannot be heard, ignore clicks.
    if (row == nullptr || row->isPlaceholder() || ! canHearPreviews())
        return;

    // Pause or resume the row that is already loaded. A row whose last load failed has
    // no clip and nothing loading, so a further click loads it again.
    if (row == activeRow && (previewLoading || bridgeProcessor.getPlaybackClip() != nullptr))
    {
        // A preview waiting to start counts as playing, so a click before the sound begins pauses
        // it.
        if (bridgeProcessor.previewPlaying.load() || bridgeProcessor.waitingForStart.load())
            bridgeProcessor.pausePreview();
        else
            bridgeProcessor.playPreview();

        row->setPlaybackState (bridgeProcessor.previewPlaying.load(), bridgeProcessor.getPreviewProgress());
        return;
    }

    const auto& sound = row->getSound();

    // A sound without a preview URL only reports it. The current preview keeps playing.
    if (sound.previewUrl.toString (true).isEmpty())
    {
        statusLabel.setText ("No audio preview is available for this sound.", juce::dontSendNotification);
        return;
    }

    if (activeRow != nullptr)
        activeRow->setPlaybackState (false, 0.0);

    // The old clip is cleared before the new load, so two clips never overlap.
    bridgeProcessor.clearPreview();
    activeRow = row;
    row->setPlaybackState (false, 0.0);

    previews::LoadRequest request;
    // Copied, then moved in: the framework's URL copy-assignment memcpys a null empty body.
    request.url = juce::URL (sound.previewUrl);
    // This is the counter's new value: when the counter is 7, fetch_add returns 7 and the request
    // gets 8, which still matches on install unless something moves the counter on.
    request.generation = previewGeneration->fetch_add (1) + 1;
    request.generationCounter = previewGeneration;
    // Zero stands for no tempo sync.
    request.hostTempo = bridgeProcessor.tempoSyncEnabled.load() ? bridgeProcessor.hostBpm.load() : 0.0;
    request.pitch = bridgeProcessor.requestedPitch.load();
    request.startProportion = startProportion;
    request.host = bridgeProcessor.hostSnapshot();
    request.bpm = sound.bpm;
    request.isLoop = sound.isLoop;
    request.isOneShot = ! sound.isLoop && ! sound.isPack;

    const auto clicked = std::find_if (rows.begin(), rows.end(), [row] (const auto& r) { return r.get() == row; });

    if (clicked != rows.end())
    {
        // Up to two rows after the clicked one are prefetched. The last row prefetches nothing.
        for (auto next = std::next (clicked); next != rows.end() && request.prefetch.size() < 2; ++next)
        {
            const auto& s = (*next)->getSound();
            request.prefetch.push_back ({ s.previewUrl, s.bpm, s.isLoop, ! s.isLoop && ! s.isPack });
        }
    }

    // The load writes into the cache for the current results. A later result set gets a new cache
    // and leaves this one to the load.
    request.preparedCache = preparedPreviews;

    previewLoading = true;

    juce::Component::SafePointer<BridgeAudioProcessorEditor> safeThis (this);
    // Read before the request is moved into startLoad.
    const auto generation = request.generation;

    const bool started = previews::startLoad (backgroundJobs, std::move (request),
                                              [safeThis, generation, startProportion] (auto prepared)
    {
        if (safeThis != nullptr)
            safeThis->installLoadedPreview (generation, startProportion, std::move (prepared));
        else
            previews::releaseElsewhere (std::move (prepared));
    });

    // No thread for the load: it ends as a load that failed, and the row can be clicked again.
    if (! started)
        installLoadedPreview (generation, startProportion, {});
}

void BridgeAudioProcessorEditor::installLoadedPreview (int64_t generation, double startProportion,
                                                       BridgeAudioProcessor::PreparedPreview prepared)
{
    // A stale result is handed back to the processor. previewLoading stays as the newer load set
    // it.
    if (previewGeneration->load() != generation)
    {
        bridgeProcessor.dropPrepared (std::move (prepared));
        return;
    }

    previewLoading = false;

    // The seek has to happen before play so playback begins at the requested proportion.
    if (bridgeProcessor.installPreview (std::move (prepared)))
    {
        bridgeProcessor.seekPreview (startProportion);
        bridgeProcessor.playPreview();

        if (activeRow != nullptr)
            activeRow->setPlaybackState (bridgeProcessor.previewPlaying.load() || bridgeProcessor.waitingForStart.load(),
                                         startProportion);
        return;
    }

    // activeRow stays set but has no clip, so the next click on it loads again.
    if (activeRow != nullptr)
        activeRow->setPlaybackState (false, 0.0);

    statusLabel.setText ("That audio preview could not be loaded.", juce::dontSendNotification);
}

void BridgeAudioProcessorEditor::seekRow (ResultRow* row, double proportion)
{
    // Seeking on another row starts that row from the chosen point.
    if (row != activeRow)
    {
        togglePreview (row, proportion);
        return;
    }

    bridgeProcessor.seekPreview (proportion);

    if (! bridgeProcessor.previewPlaying.load())
        bridgeProcessor.playPreview();

    row->setPlaybackState (true, proportion);
}

void BridgeAudioProcessorEditor::navigateFrom (ResultRow* row, int delta)
{
    const auto found = std::find_if (rows.begin(), rows.end(), [row] (const auto& r) { return r.get() == row; });

    if (found == rows.end())
        return;

    // The target is the row's position plus delta: the row at index 3 with delta -1 targets index
    // 2. Targets outside the list, and placeholders, are ignored.
    const auto target = (std::ptrdiff_t) std::distance (rows.begin(), found) + delta;

    if (target < 0 || target >= (std::ptrdiff_t) rows.size())
        return;

    auto* targetRow = rows[(size_t) target].get();

    if (targetRow->isPlaceholder())
        return;

    keyboardNavigating = true;
    // Stores where the mouse was when keyboard navigation began.
    keyboardNavigationMouse = juce::Desktop::getMousePosition();

    for (auto& r : rows)
    {
        // Every row enters keyboard mode, and only the target is marked selected.
        r->keyboardMode = true;
        r->keyboardSelected = r.get() == targetRow;
        r->repaint();
    }

    togglePreview (targetRow, 0.0);

    // Focus is taken only if the row is on screen.
    if (targetRow->isShowing())
        targetRow->grabKeyboardFocus();

    // Scroll just far enough that the whole row is in view.
    const auto bounds = targetRow->getBounds();
    const auto view = resultsViewport.getViewPosition();
    const auto viewHeight = resultsViewport.getViewHeight();

    // For a row spanning 660 to 722 in a view at 0 that is 400 high, the view moves to 322.
    if (bounds.getY() < view.y)
        resultsViewport.setViewPosition (view.x, bounds.getY());
    else if (bounds.getBottom() > view.y + viewHeight)
        resultsViewport.setViewPosition (view.x, bounds.getBottom() - viewHeight);
}

void BridgeAudioProcessorEditor::stopRowPreview()
{
    // Moving the counter on makes any load still in flight be discarded when it arrives.
    previewGeneration->fetch_add (1);
    previewLoading = false;
    bridgeProcessor.stopPreview();

    if (activeRow != nullptr)
        activeRow->setPlaybackState (false, 0.0);

    activeRow = nullptr;
}

} // namespace tovarine
