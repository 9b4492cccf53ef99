/*
 * Lays the editor out from top to bottom with a running y: header, footer, tool rows, filter bar,
 * filter grid, an optional pack row, then the results list and paging controls in the space left.
 * Below 760 pixels wide, the preview controls drop to a second tool row and the expanded grid uses
 * three columns instead of six. resized also rewrites text that depends on width or state, such as
 * the account label, the Filters button and the tempo button. It ends with layoutResults, which
 * stacks the result rows at a fixed pitch inside the scrolled content.
 */
#include "window/PluginEditor.h"

namespace tovarine
{

namespace
{
constexpr int wideLayoutWidth = 760;
constexpr int toolRowHeight = 42;
constexpr int filterBarHeight = 36;
constexpr int gridRowHeight = 38;
constexpr int gap = 8;
constexpr int rowHeight = 62;
// Each row is 62 tall and placed every 66 pixels, leaving a 4-pixel gap between rows.
constexpr int rowPitch = 66;
} // namespace

void BridgeAudioProcessorEditor::resized()
{
    // This first call sets the active-filter flags the grid reads below. The last call places the
    // clear buttons against the controls' new widths.
    updateFilterHighlights();

    const int w = getWidth();
    const int h = getHeight();
    const bool wide = w >= wideLayoutWidth;

    // Header.
    const int logoShortfall = juce::jmax (0, 113 - (w - 44));
    logoButton.setBounds (22 - logoShortfall / 2, 22, 113, 30);
    updateLink.setBounds (22, 54, w < 274 ? juce::jmax (0, w - 44) : 230, 16);
    const int accountWidth = juce::jmin (90, juce::jmax (0, w - 22));
    accountButton.setBounds (w - 22 - accountWidth, 16, accountWidth, 42);
    transportLabel.setVisible (false);
    // The search box is centred, with its width capped by a 720-pixel window: at w = 900 it is 440
    // wide at x = 230.
    const int searchWidth = juce::jmax (0, juce::jmin (w, 720) - 280);
    searchBox.setBounds ((w - searchWidth) / 2, 18, searchWidth, 38);
    clearSearchButton.setBounds (searchBox.getRight() - 32, 22, 28, 30);

    // Footer.
    volumeSlider.setBounds (w - 24 - 150, h - 40, 150, 40);
    // The status label gives up 128 pixels only when the audio settings button is shown.
    const int settingsRoom = audioSettingsButton.isVisible() ? 128 : 0;
    statusLabel.setBounds (26, h - 40, juce::jmax (0, w - 258 - settingsRoom), 40);
    audioSettingsButton.setBounds (statusLabel.getRight() + 8, h - 34, 120, 28);

    // Content area.
    const int contentWidth = juce::jmax (0, w - 48);
    const int contentBottom = h - 54;
    int y = 88;

    // Tool rows.
    soundsButton.setBounds (24, y, 76, toolRowHeight);
    packsButton.setBounds (106, y, 66, toolRowHeight);

    if (wide)
        accountLabel.setBounds (186, y, juce::jmax (0, contentWidth - 556), toolRowHeight);
    else
        accountLabel.setBounds (182, y, juce::jmax (0, contentWidth - 168), toolRowHeight);

    // A narrow window moves the preview controls to a second row below the first.
    const int previewRowY = wide ? y : y + toolRowHeight + gap;
    pitchButton.setBounds (w - 24 - 100, previewRowY, 100, toolRowHeight);
    tempoSyncButton.setBounds (pitchButton.getX() - gap - 112, previewRowY, 112, toolRowHeight);
    // Placed right to left, each one a gap away from the control to its right.
    oneShotPatternBox.setBounds (tempoSyncButton.getX() - gap - 154, previewRowY, 154, toolRowHeight);
    y = previewRowY + toolRowHeight;

    // A negative credit count leaves the label text alone. The width test reads the bounds just
    // set: wide mode needs contentWidth - 556 ≥ 292, so w of at least 896, to show the email too.
    if (accountCredits >= 0)
    {
        const auto credits = countText (accountCredits, "credit", "credits");
        accountLabel.setText (wide && accountLabel.getWidth() >= 292 ? accountEmail + "  |  " + credits : credits,
                              juce::dontSendNotification);
    }

    // Filter bar.
    y += 10;
    filtersButton.setBounds (24, y, 100, filterBarHeight);
    const auto filtersText = filtersExpanded ? juce::String ("Hide filters")
                                             : juce::String::fromUTF8 ("Filters  \xe2\x86\x93");
    // The text is set only when it differs, skipping needless updates.
    if (filtersButton.getButtonText() != filtersText)
        filtersButton.setButtonText (filtersText);

    clearFiltersButton.setBounds (w - 24 - 94, y, 94, filterBarHeight);
    const int sortRight = clearFiltersButton.getX() - gap;
    // The sort box is up to 150 wide and shrinks first, keeping room for the tempo button that
    // starts at 132.
    const int sortWidth = juce::jmin (150, juce::jmax (0, sortRight - 132));
    sortFilter.setBounds (sortRight - sortWidth, y, sortWidth, filterBarHeight);
    sortFilter.setVisible (true);

    const bool showBpmButton = ! browsingPacks && bpmModeFilter.getSelectedId() > 1;
    bpmButton.setVisible (showBpmButton);
    // The tempo button fills the space from x = 132 up to the sort box, whether it is shown or
    // not.
    bpmButton.setBounds (132, y, juce::jmax (0, sortFilter.getX() - gap - 132), filterBarHeight);

    if (showBpmButton)
    {
        const auto text = bpmButtonText();

        if (bpmButton.getButtonText() != text)
            bpmButton.setButtonText (text);
    }

    // The slider only stores the value. Users edit it through the tempo button's pop-up.
    bpmSlider.setVisible (false);
    y += filterBarHeight;

    // Filter grid.
    juce::Component* gridControls[] = { &typeFilter, &genreFilter, &instrumentFilter,
                                        &keyFilterButton, &labelFilter, &bpmModeFilter };
    std::vector<juce::Component*> visibleControls;

    for (auto* control : gridControls)
    {
        const bool packsOnly = control == &genreFilter || control == &instrumentFilter;
        // While browsing packs, only genre and instrument can appear. When collapsed, a control
        // shows only while its filter is active.
        const bool visible = (browsingPacks && ! packsOnly) ? false
                                                            : (filtersExpanded || TovarineLookAndFeel::isActiveFilter (*control));
        control->setVisible (visible);

        if (visible)
            visibleControls.push_back (control);
    }

    if (! visibleControls.empty())
    {
        // Expanded, the grid has 2 columns for packs and 6 or 3 otherwise. Collapsed, all active
        // controls share one row, for example 2 active controls give 2 columns.
        const int columns = filtersExpanded ? (browsingPacks ? 2 : (wide ? 6 : 3))
                                            : juce::jmax (1, (int) visibleControls.size());
        // At w = 800, contentWidth is 752, and six columns give cells of (752 - 40) / 6 = 118.
        const int cellWidth = juce::jmax (0, (contentWidth - (columns - 1) * gap) / columns);
        int rowTop = y + gap;
        int column = 0;

        for (auto* control : visibleControls)
        {
            if (column == columns)
            {
                column = 0;
                rowTop += gridRowHeight + gap;
            }

            const int x = 24 + column * (cellWidth + gap);
            // Clamped so a cell never crosses the 24-pixel right margin.
            control->setBounds (x, rowTop, juce::jmax (0, juce::jmin (cellWidth, w - 24 - x)), gridRowHeight);
            ++column;
        }

        y = rowTop + gridRowHeight;
    }

    // Pack row.
    if (openPackButton.isVisible() || backToPacksButton.isVisible())
    {
        y += gap;
        int x = 24;

        // The back and return buttons take the left of the row unless only the open-pack button is
        // shown.
        if (backToPacksButton.isVisible() || ! openPackButton.isVisible())
        {
            backToPacksButton.setBounds (x, y, 38, gridRowHeight);
            returnToPackButton.setBounds (x + 38 + 6, y, 38, gridRowHeight);
            x = returnToPackButton.getRight() + gap;
        }

        if (openPackButton.isVisible())
            openPackButton.setBounds (x, y, juce::jmax (0, juce::jmin (180, w - 24 - x)), gridRowHeight);

        y += gridRowHeight;
    }

    // List and pages.
    const int listTop = y;
    const int listRoom = contentBottom - listTop;
    // The paging row sits at the bottom of the content area. Its five controls form a 440-wide
    // block centred by blockX.
    const int pageRowY = listTop + listRoom - gridRowHeight;
    const int blockX = 24 + (contentWidth - 440) / 2;
    const int controlY = pageRowY + (gridRowHeight - 30) / 2;
    firstPageButton.setBounds (blockX, controlY, 58, 30);
    previousPageButton.setBounds (blockX + 64, controlY, 82, 30);
    pageLabel.setBounds (blockX + 146, controlY, 164, 30);
    nextPageButton.setBounds (blockX + 310, controlY, 66, 30);
    lastPageButton.setBounds (blockX + 382, controlY, 58, 30);
    // The list fills from 12 below the list top down to 6 above the paging row.
    resultsViewport.setBounds (24, listTop + 12, contentWidth, juce::jmax (0, listRoom - 12 - gridRowHeight - 6));
    layoutResults();

    layoutSignInPanel();
    layoutPackConfirmation();
    updateFilterHighlights();
}

void BridgeAudioProcessorEditor::layoutResults()
{
    // The content is 12 narrower than the viewport and never narrower than 1.
    const int contentWidth = juce::jmax (resultsViewport.getWidth(), 13) - 12;
    // At least 120 tall so the empty-results message has room when there are few or no rows.
    const int contentHeight = juce::jmax (rowPitch * (int) rows.size(), 120);
    resultsContent.setSize (contentWidth, contentHeight);
    emptyResultsLabel.setBounds (16, 12, juce::jmax (0, contentWidth - 32), juce::jmax (0, contentHeight - 24));

    int y = 0;

    for (auto& row : rows)
    {
        row->setBounds (0, y, contentWidth, juce::jmax (0, juce::jmin (rowHeight, contentHeight - y)));
        y += rowPitch;
    }
}

} // namespace tovarine
