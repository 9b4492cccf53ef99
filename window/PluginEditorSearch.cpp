/*
 * Turns the filter controls into a search request, runs it on a background job and shows the
 * answer. beginSearch allows one request at a time and keeps the latest page asked for meanwhile.
 * searchGeneration tags each request so applySearchResult can ignore superseded answers. A timer
 * shows a loading indication only when the answer takes longer than half a second. enterBrowseMode
 * and the navigation methods switch between sounds, packs and an open pack, always restarting at
 * page 1, and filterByLabel resets the other filters to search a single label.
 */
#include "window/PluginEditor.h"

#include <cmath>

namespace tovarine
{

namespace
{
constexpr int searchingIndicationDelayMs = 500;

const char* const connectionMessage = "Unable to connect to Tovarine Sounds. Check your internet connection and try again.";

// Tempo values go to the service as whole numbers, halves rounded away from zero.
juce::String tempoText (double value)
{
    // For example, 127.5 becomes "128".
    return juce::String ((juce::int64) std::llround (value));
}

juce::String emptyListMessage (bool packsRequest, int64_t openPackId)
{
    // Checked in this order: the pack list, then an open pack, then plain sounds.
    if (packsRequest)
        return "No packs match the selected filters.\nTry changing or clearing the filters to see more packs.";

    if (openPackId != 0)
        return "No samples in this pack match the selected filters.\nTry changing or clearing the filters to see more samples.";

    return "No sounds match the selected filters.\nTry changing or clearing the filters to see more sounds.";
}
} // namespace

SearchFilters BridgeAudioProcessorEditor::filtersFromControls() const
{
    SearchFilters filters;

    const int typeIndex = typeFilter.getSelectedItemIndex();

    // Item index 0 is "Type: All", so index k maps to types[k - 1]. "All", no selection (-1) and
    // out-of-range indices leave the type unset.
    if (typeIndex >= 1 && (size_t) (typeIndex - 1) < filterOptions.types.size())
        filters.type = filterOptions.types[(size_t) (typeIndex - 1)].id;

    filters.genres = genreFilter.selectedIds;
    filters.instruments = instrumentFilter.selectedIds;

    const int sortIndex = sortFilter.getSelectedItemIndex();
    filters.orderBy = {};

    // Sort item indices equal positions in filterOptions.sorts, because applyFilterOptions added
    // the items in that order.
    if (sortIndex >= 0 && (size_t) sortIndex < filterOptions.sorts.size())
        filters.orderBy = filterOptions.sorts[(size_t) sortIndex].id;

    if (filters.orderBy.isEmpty())
        filters.orderBy = "-purchases";

    // Pack searches send only genres, instruments, order and page. The type is cleared, and
    // labels, key, tempo and pack id are left out.
    if (browsingPacks)
    {
        filters.type = {};
        return filters;
    }

    filters.labels = labelFilter.selectedIds;

    if (openPackId != 0)
        filters.packId = juce::String (openPackId);

    filters.keyTonic = keyFilterButton.tonic;
    filters.keyQuality = keyFilterButton.quality;

    // Mode 1 leaves every tempo field unset.
    switch (bpmModeFilter.getSelectedId())
    {
        case 2:
            filters.bpmMethod = "exact";
            filters.bpmExact = tempoText (bpmSlider.getValue());
            break;
        case 3:
            filters.bpmMethod = "range";
            filters.bpmMin = tempoText (bpmSlider.getMinValue());
            filters.bpmMax = tempoText (bpmSlider.getMaxValue());
            break;
        default:
            break;
    }

    return filters;
}

void BridgeAudioProcessorEditor::beginSearch (int page)
{
    updateFilterHighlights();
    // Pages below 1 are raised to 1.
    page = juce::jmax (1, page);

    // One request at a time: a newer page waits for the running answer, which is then dropped.
    if (searching)
    {
        // Only the latest page survives: asking for page 2 and then page 3 during one search runs
        // page 3 alone.
        pendingPage = page;
        return;
    }

    loadingShown = false;

    // Hides any old message while the list is empty and the answer is pending.
    if (rows.empty())
        emptyResultsLabel.setVisible (false);

    searching = true;
    // Paging buttons are disabled while searching is true.
    updatePagination();

    // Every value the job needs is copied here, so the background thread reads no editor member.
    auto client = api;
    auto term = searchBox.getText().trim();
    auto filters = filtersFromControls();
    filters.page = page;
    const bool packsRequest = browsingPacks;
    const auto packId = openPackId;
    // Each search gets a new number. Answers to older numbers are dropped in applySearchResult.
    const auto generation = ++searchGeneration;

    juce::Component::SafePointer<BridgeAudioProcessorEditor> safeThis (this);

    // Only the newest search can show the indication, so re-arming for it loses nothing.
    searchIndicationTimer.onDue = [this, generation, page] { showSearchingIndication (generation, page); };
    searchIndicationTimer.startFor (searchingIndicationDelayMs);

    const bool started = backgroundJobs.launch ([safeThis, client = std::move (client), term = std::move (term),
                                                 filters = std::move (filters), packsRequest, packId, generation]() mutable
    {
        // The pack search and the sound search go to different client calls.
        auto response = packsRequest ? client.searchPacks (term, filters) : client.search (term, filters);

        juce::MessageManager::callAsync ([safeThis, response = std::move (response), generation, packsRequest, packId,
                                          page = filters.page]() mutable
        {
            if (safeThis != nullptr)
                safeThis->applySearchResult (std::move (response), generation, packsRequest, packId, page);
        });
    });

    // No thread for the request: it ends as one that reached nobody.
    if (! started)
        applySearchResult ({}, generation, packsRequest, packId, page);
}

void BridgeAudioProcessorEditor::showSearchingIndication (int64_t generation, int page)
{
    // Does nothing if the answer has already arrived or a newer search has started.
    if (searchGeneration.load() != generation || ! searching)
        return;

    loadingShown = true;

    // Only page 1 clears the list. On later pages the old rows stay while loading.
    if (page == 1)
    {
        replaceResults ({});
        emptyResultsLabel.setText ("Loading results...", juce::dontSendNotification);
    }

    statusLabel.setText ("Searching Tovarine Sounds...", juce::dontSendNotification);
    updatePagination();
}

void BridgeAudioProcessorEditor::applySearchResult (SearchResponse response, int64_t generation, bool packsRequest,
                                                    int64_t packId, int page)
{
    // Whoever moved the generation on has already reset the search state.
    if (searchGeneration.load() != generation)
        return;

    searching = false;

    if (pendingPage > 0)
    {
        // The pending page is reset before beginSearch runs, and the answer just received is
        // discarded in favour of the queued page.
        const int queued = std::exchange (pendingPage, 0);
        beginSearch (queued);
        return;
    }

    if (response.ok)
    {
        currentPage = page;
        totalPages = pageCountFor (response.count);
        emptyResultsLabel.setText (emptyListMessage (packsRequest, packId), juce::dontSendNotification);
        replaceResults (std::move (response.results));
        // Records which tab and pack the rows now on screen belong to.
        rowsArePacks = packsRequest;
        rowsPackId = packId;
        // New results start scrolled to the top.
        resultsViewport.setViewPosition (0, 0);

        statusText = packsRequest ? countText (response.count, "catalogue pack", "catalogue packs")
                                  : countText (response.count, "catalogue sound", "catalogue sounds");
        transientStatusUntil = 0.0;
        statusLabel.setText (statusText, juce::dontSendNotification);
    }
    else
    {
        // Statuses 1 to 499 get the page message. Zero, as from a request that never went out, and
        // 500 or above get the connection message: 404 gives the first and 503 the second.
        const auto message = (response.statusCode >= 1 && response.statusCode <= 499)
                                 ? juce::String ("Could not load this results page. Please try searching again.")
                                 : juce::String (connectionMessage);
        statusLabel.setTooltip (message);
        statusLabel.setText (message, juce::dontSendNotification);

        // The rows on screen belong to the tab and pack shown: those of another, and the
        // rows shown before the first answer, give way to this one's empty list and the message.
        const bool otherMode = packsRequest != rowsArePacks || packId != rowsPackId;

        if (otherMode || (! rows.empty() && rows.front()->isPlaceholder()))
            replaceResults ({});

        if (otherMode)
        {
            rowsArePacks = packsRequest;
            rowsPackId = packId;
            currentPage = 1;
            // Zero pages makes updatePagination show "No results" and disable every paging button.
            totalPages = 0;
            statusText = message;
        }

        if (rows.empty())
        {
            emptyResultsLabel.setText (message, juce::dontSendNotification);
            emptyResultsLabel.setVisible (true);
        }
    }

    updatePagination();
}

void BridgeAudioProcessorEditor::replaceResults (std::vector<Sound> sounds)
{
    // The preview is stopped and any load is outdated before the rows go, and activeRow is cleared
    // so it cannot point at a destroyed row.
    previewGeneration->fetch_add (1);
    bridgeProcessor.clearPreview();
    activeRow = nullptr;

    // Empties rows completely, which makes makeResultRow start a new preview cache.
    while (! rows.empty())
        rows.pop_back();

    emptyResultsLabel.setVisible (sounds.empty());
    rows.reserve (sounds.size());

    for (auto& sound : sounds)
    {
        auto row = makeResultRow (std::move (sound));
        row->setVisible (true);
        resultsContent.addChildComponent (*row);
        rows.push_back (std::move (row));
    }

    // resized sizes the content and places the new rows through layoutResults.
    resized();
    resultsContent.repaint();
}

void BridgeAudioProcessorEditor::updatePagination()
{
    // For example, page 1 of 1 disables all four buttons and shows "Page 1 of 1".
    firstPageButton.setEnabled (! searching && currentPage > 1);
    previousPageButton.setEnabled (! searching && currentPage > 1);
    nextPageButton.setEnabled (! searching && currentPage < totalPages);
    lastPageButton.setEnabled (! searching && currentPage < totalPages);

    juce::String text;

    // "Loading..." appears only after the indication timer has fired for the running search.
    if (searching && loadingShown)
        text = "Loading...";
    else if (totalPages != 0)
        text = "Page " + juce::String (currentPage) + " of " + juce::String (totalPages);
    else
        text = "No results";

    pageLabel.setText (text, juce::dontSendNotification);
}

void BridgeAudioProcessorEditor::enterBrowseMode (bool packs, int64_t packId, juce::String packTitle,
                                                  int64_t previousPackId, juce::String previousPackTitle)
{
    browsingPacks = packs;
    openPackId = packId;
    openPackTitle = std::move (packTitle);
    lastPackId = previousPackId;
    lastPackTitle = std::move (previousPackTitle);

    // Packs stays lit while a pack is open or was just left: the pack flow belongs to it.
    const bool inPackFlow = openPackId != 0 || lastPackId != 0;
    soundsButton.setToggleState (! browsingPacks && ! inPackFlow, juce::dontSendNotification);
    packsButton.setToggleState (browsingPacks || inPackFlow, juce::dontSendNotification);

    if (openPackId != 0 && openPackButton.getButtonText() != openPackTitle)
        openPackButton.setButtonText (openPackTitle);

    // The pack row belongs to the open pack: back in the pack list it goes with it.
    openPackButton.setVisible (openPackId != 0);
    backToPacksButton.setVisible (openPackId != 0);
    returnToPackButton.setVisible (openPackId != 0);
    backToPacksButton.setEnabled (openPackId != 0);
    // Return is enabled only when a pack was left and can be reopened.
    returnToPackButton.setEnabled (lastPackId != 0);

    // The search starts before the relayout, which then places the pack row for the new mode.
    beginSearch (1);
    resized();
}

// Switching to the sounds tab drops any open or remembered pack.
void BridgeAudioProcessorEditor::showSounds() { enterBrowseMode (false, 0, {}, 0, {}); }

void BridgeAudioProcessorEditor::showPacks() { enterBrowseMode (true, 0, {}, 0, {}); }

void BridgeAudioProcessorEditor::openPack (const Sound& packSound)
{
    enterBrowseMode (false, packSound.packId, packSound.title, 0, {});
}

void BridgeAudioProcessorEditor::backToPacks()
{
    // Leaving a pack remembers it as the last pack, so returnToPack can reopen it.
    if (openPackId != 0)
        enterBrowseMode (true, 0, {}, openPackId, openPackTitle);
}

void BridgeAudioProcessorEditor::returnToPack()
{
    if (lastPackId != 0)
        enterBrowseMode (false, lastPackId, lastPackTitle, 0, {});
}

void BridgeAudioProcessorEditor::filterByLabel (const juce::String& labelName)
{
    // Matches the label name against the label titles, ignoring case. When there is no match,
    // nothing changes except the status text.
    const auto label = std::find_if (filterOptions.labels.begin(), filterOptions.labels.end(),
                                     [&] (const FilterChoice& c) { return c.title.equalsIgnoreCase (labelName); });

    if (label == filterOptions.labels.end())
    {
        statusLabel.setText ("Label filter unavailable for " + labelName + ". Please refresh the catalogue.",
                             juce::dontSendNotification);
        return;
    }

    // Clears the search text, key, genre, instrument, type and tempo mode. The sort is kept.
    searchBox.clear();
    clearSearchButton.setVisible (false);
    keyFilterButton.tonic = {};
    keyFilterButton.quality = {};
    keyFilterButton.refresh();
    genreFilter.selectedIds.clear();
    genreFilter.refreshLabel();
    instrumentFilter.selectedIds.clear();
    instrumentFilter.refreshLabel();
    typeFilter.setSelectedId (1, juce::dontSendNotification);
    bpmModeFilter.setSelectedId (1, juce::dontSendNotification);
    // The matched label becomes the only label selected.
    labelFilter.selectedIds = juce::StringArray (label->id);
    labelFilter.refreshLabel();

    // Switching to sounds mode runs the search with the new filters.
    enterBrowseMode (false, 0, {}, 0, {});
}

} // namespace tovarine
