/*
 * Runs the plugin's main window: a search box, sounds and packs toggles, filters, tempo sync,
 * pitch and one-shot pattern controls, a scrolling list of ResultRow rows, pagination, a status
 * line and a preview volume slider. The constructor wires each control either to the processor's
 * setters or to the search and navigation methods, fills the list with placeholder rows, loads the
 * stored token and starts the first search. A 33 ms timer drives row hover, transient status
 * expiry, heartbeat and update checks, reads volume and host tempo back from the processor, and
 * pushes preview progress into the active row. The destructor cancels the window's background
 * jobs, reports the close and clears the preview.
 */
#include "window/PluginEditor.h"

#include "BinaryData.h"
#include "platform/CredentialStore.h"
#include "platform/DesktopOpen.h"
#include "service/ServiceTransport.h"

#include <cmath>
#include <cstdlib>

namespace tovarine
{

namespace
{
// The steady rows that fill the list until the first answer arrives.
std::vector<Sound> previewSounds()
{
    struct Entry
    {
        int64_t id;
        const char* title;
        const char* key;
        double bpm, duration;
        bool isLoop, owned;
    };

    // Every entry gets the same pack, publisher and credit cost in the loop below; only these
    // fields differ between rows.
    static const Entry entries[] = {
        { 1, "Bass Loop A Minor 01", "A min", 124, 0.08, true, false },
        { 2, "Bass Loop F Minor 01", "F min", 121, 0.16, true, true },
        { 3, "Drum Fill 01", "-", 121, 0.02, false, true },
        { 4, "Drum Loop 01", "-", 118, 0.04, true, true },
        { 5, "Drum Loop 06", "-", 128, 0.04, true, true },
        { 6, "Drum Loop Top 09", "-", 123, 0.09, true, false },
        { 7, "Horn Loop A Minor", "A min", 125, 0.04, true, false },
        { 8, "Lead Loop C Minor", "C min", 118, 0.08, true, false },
    };

    std::vector<Sound> sounds;

    for (const auto& e : entries)
    {
        Sound s;
        s.id = e.id;
        s.title = e.title;
        s.pack = "Afro House";
        s.publisher = "Tovarine";
        s.key = e.key;
        s.bpm = e.bpm;
        s.duration = e.duration;
        s.isLoop = e.isLoop;
        s.owned = e.owned;
        s.creditCost = 1;
        sounds.push_back (std::move (s));
    }

    return sounds;
}

// Sets both the off and the on colours, for buttons whose toggle state shows a choice.
void colourToggle (juce::TextButton& button)
{
    button.setColour (juce::TextButton::buttonColourId, design::surface);
    button.setColour (juce::TextButton::buttonOnColourId, design::accent);
    button.setColour (juce::TextButton::textColourOffId, design::white);
    button.setColour (juce::TextButton::textColourOnId, design::midnight);
}

// Sets only the off colours, for buttons that never show a toggled state.
void colourPlain (juce::TextButton& button)
{
    button.setColour (juce::TextButton::buttonColourId, design::surface);
    button.setColour (juce::TextButton::textColourOffId, design::white);
}

// checkAudioOutput compares the status text against this exact string to tell whether the message
// is still showing.
const char* const noAudioOutputMessage = "No audio output is open. Choose one in Audio settings to hear previews.";
} // namespace

juce::URL BridgeAudioProcessorEditor::serviceBaseUrl()
{
    // The environment variable is passed to chooseServiceBaseUrl together with the built-in
    // default, which picks between them.
    return chooseServiceBaseUrl (juce::String (std::getenv ("TOVARINE_SERVICE_URL")), TOVARINE_SERVICE_BASE_URL);
}

double BridgeAudioProcessorEditor::nowMs()
{
    // A monotonic millisecond clock; every deadline in the window (transient status, heartbeat,
    // update check, progress animation) is measured against it.
    return juce::Time::getMillisecondCounterHiRes();
}

void BridgeAudioProcessorEditor::configureFilterCombo (juce::ComboBox& box)
{
    box.setColour (juce::ComboBox::backgroundColourId, design::surface);
    box.setColour (juce::ComboBox::textColourId, design::white);
    box.setColour (juce::ComboBox::outlineColourId, design::white.withAlpha ((juce::uint8) 0x33));
    box.setColour (juce::ComboBox::arrowColourId, design::white);
    box.setColour (juce::PopupMenu::backgroundColourId, design::surface);
    box.setColour (juce::PopupMenu::textColourId, design::white);
    box.setColour (juce::PopupMenu::highlightedBackgroundColourId, design::accent);
    box.setColour (juce::PopupMenu::highlightedTextColourId, design::midnight);
}

BridgeAudioProcessorEditor::BridgeAudioProcessorEditor (BridgeAudioProcessor& p)
    : AudioProcessorEditor (p), bridgeProcessor (p)
{
    tooltipWindow.setAlwaysOnTop (true);

    setLookAndFeel (&lookAndFeel);
    setOpaque (true);
    setResizable (true, true);
    // Limits are 560 by 620 up to 1400 by 1000; the window opens at 980 by 720, which lies inside
    // them.
    setResizeLimits (560, 620, 1400, 1000);

    // The logo image is set only if the embedded SVG parses; otherwise the button shows no image.
    if (auto logo = juce::Drawable::createFromImageData (BinaryData::logo_white_svg, (size_t) BinaryData::logo_white_svgSize))
        logoButton.setImages (logo.get());

    logoButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    logoButton.setTooltip ("Open Tovarine Sounds");
    logoButton.onClick = [] { openInBrowser (serviceBaseUrl()); };
    addAndMakeVisible (logoButton);

    updateLink.setColour (juce::HyperlinkButton::textColourId, design::accent);
    updateLink.setFont (lookAndFeel.font (11.0f, true), false, juce::Justification::centredLeft);
    updateLink.setTooltip ("Download the latest Tovarine Bridge");
    // Added but hidden.
    addChildComponent (updateLink);

    accountButton.setColour (juce::TextButton::buttonColourId, design::midnight);
    addAndMakeVisible (accountButton);
    configureLabel (accountLabel, 14.0f, design::white, false);
    accountLabel.setJustificationType (juce::Justification::centred);

    searchBox.setOpaque (false);
    searchBox.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    searchBox.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    searchBox.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    searchBox.setColour (juce::TextEditor::textColourId, design::midnight);
    searchBox.setFont (lookAndFeel.withEmbeddedTypeface (lookAndFeel.font (18.0f, true).boldened()));
    searchBox.setTextToShowWhenEmpty ("Search Tovarine Sounds", design::midnight.withAlpha ((juce::uint8) 0xA6));
    // The 40-pixel right inset keeps typed text away from the right end of the pill.
    searchBox.setBorder (juce::BorderSize<int> (0, 16, 0, 40));
    searchBox.setJustification (juce::Justification::centred);
    // The clear button is visible only while the box holds text.
    searchBox.onTextChange = [this] { clearSearchButton.setVisible (searchBox.getText().isNotEmpty()); };
    // Return always searches from page 1.
    searchBox.onReturnKey = [this] { beginSearch (1); };
    addAndMakeVisible (searchBox);

    clearSearchButton.setName ("Clear search term");
    clearSearchButton.setTooltip ("Clear search term (keep filters)");
    clearSearchButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    clearSearchButton.setColour (juce::TextButton::textColourOffId, design::midnight);
    clearSearchButton.onClick = [this]
    {
        searchBox.clear(); // also forgets the undo history
        clearSearchButton.setVisible (false);
        searchBox.grabKeyboardFocus();
        // Searches again from page 1; the filters are left as they are.
        beginSearch (1);
    };
    addChildComponent (clearSearchButton);

    colourToggle (soundsButton);
    colourToggle (packsButton);
    soundsButton.setToggleState (true, juce::dontSendNotification);
    soundsButton.onClick = [this] { showSounds(); };
    packsButton.onClick = [this] { showPacks(); };
    addAndMakeVisible (soundsButton);
    addAndMakeVisible (packsButton);

    colourPlain (openPackButton);
    colourPlain (backToPacksButton);
    colourPlain (returnToPackButton);
    backToPacksButton.setTooltip ("Back to pack results");
    returnToPackButton.setTooltip ("Return to the last opened pack");
    backToPacksButton.onClick = [this] { backToPacks(); };
    returnToPackButton.onClick = [this] { returnToPack(); };
    addChildComponent (openPackButton);
    addChildComponent (backToPacksButton);
    addChildComponent (returnToPackButton);

    configureFilterCombo (oneShotPatternBox);
    setUpFilterControls();

    // Item ids start at 1, so id = pattern + 1; for example, pattern 0 selects "One-shot: Kick".
    oneShotPatternBox.addItemList ({ "One-shot: Kick", "One-shot: Snare", "One-shot: Closed hats",
                                     "One-shot: Sixteenths", "One-shot: Open hat", "One Shot: Loop Off" },
                                   1);
    oneShotPatternBox.setSelectedId (bridgeProcessor.oneShotPattern.load() + 1, juce::dontSendNotification);
    oneShotPatternBox.setTooltip ("Choose how one-shot previews repeat on the DAW beat grid");
    oneShotPatternBox.onChange = [this]
    { bridgeProcessor.setOneShotPattern (juce::jmax (1, oneShotPatternBox.getSelectedId()) - 1); };
    addAndMakeVisible (oneShotPatternBox);

    filtersButton.onClick = [this]
    {
        // Showing or hiding the filters changes the layout, so resized runs straight away.
        filtersExpanded = ! filtersExpanded;
        resized();
    };
    addAndMakeVisible (filtersButton);
    bpmButton.onClick = [this] { showBpmPopup(); };
    addChildComponent (bpmButton);

    colourToggle (tempoSyncButton);
    colourToggle (pitchButton);
    // Only tempo sync flips its own state on click; the pitch button's state is set here and is
    // never toggled by a click.
    tempoSyncButton.setClickingTogglesState (true);
    tempoSyncButton.setToggleState (true, juce::dontSendNotification);
    pitchButton.setToggleState (false, juce::dontSendNotification);
    pitchButton.setTooltip ("Drag or scroll up/down to shift pitch by +/-12 semitones. Double-click to reset.");
    // Each new window starts the preview at zero pitch shift.
    bridgeProcessor.resetPreviewPitch();
    pitchButton.onPitchChange = [this] (int semitones) { bridgeProcessor.requestPreviewPitch (semitones); };
    tempoSyncButton.onClick = [this] { bridgeProcessor.setTempoSyncEnabled (tempoSyncButton.getToggleState()); };
    // The processor outlives the window: a previous window may have left sync off.
    bridgeProcessor.setTempoSyncEnabled (tempoSyncButton.getToggleState());
    addAndMakeVisible (tempoSyncButton);
    addAndMakeVisible (pitchButton);
    setUpAsHeard();

    configureLabel (transportLabel, 15.0f, design::white, false);
    addChildComponent (transportLabel);

    resultsViewport.setScrollBarsShown (true, false);
    addAndMakeVisible (resultsViewport);

    // Placeholder rows fill the list until the first search answers.
    for (auto& sound : previewSounds())
    {
        auto row = makeResultRow (std::move (sound));
        row->setPlaceholder();
        resultsContent.addAndMakeVisible (*row);
        rows.push_back (std::move (row));
    }

    // false: the viewport does not own resultsContent, which is a member of the window.
    resultsViewport.setViewedComponent (&resultsContent, false);
    configureLabel (emptyResultsLabel, 16.0f, design::white, false);
    emptyResultsLabel.setJustificationType (juce::Justification::centred);
    emptyResultsLabel.setText ("No samples in this pack match the selected filters.\n"
                               "Try changing or clearing the filters to see more samples.",
                               juce::dontSendNotification);
    // Added hidden; it shows only when a pack's filtered list is empty.
    resultsContent.addChildComponent (emptyResultsLabel);

    configureLabel (statusLabel, 14.0f, design::white, false);
    addAndMakeVisible (statusLabel);

    colourPlain (audioSettingsButton);
    audioSettingsButton.setTooltip ("Choose the audio output that previews play through");
    audioSettingsButton.onClick = [this]
    {
        // Only the standalone app supplies showSettings; otherwise the button does nothing.
        if (standaloneAudio.showSettings != nullptr)
            standaloneAudio.showSettings();
    };
    addChildComponent (audioSettingsButton);

    for (auto* button : { &firstPageButton, &previousPageButton, &nextPageButton, &lastPageButton })
    {
        colourToggle (*button);
        button->setToggleState (false, juce::dontSendNotification);
        addAndMakeVisible (button);
    }

    firstPageButton.onClick = [this] { beginSearch (1); };
    // Previous and next pass currentPage minus or plus one straight to beginSearch.
    previousPageButton.onClick = [this] { beginSearch (currentPage - 1); };
    nextPageButton.onClick = [this] { beginSearch (currentPage + 1); };
    lastPageButton.onClick = [this] { beginSearch (totalPages); };

    configureLabel (pageLabel, 16.0f, design::white, true);
    pageLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (pageLabel);
    updatePagination();

    volumeSlider.setName ("Preview volume");
    volumeSlider.getProperties().set ("previewVolume", true);
    volumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    volumeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    volumeSlider.setRange (0.0, 1.0, 0.001);
    // Reads the processor's volume without notification, so opening the window does not write it
    // back.
    volumeSlider.setValue (bridgeProcessor.previewVolume.load(), juce::dontSendNotification);
    volumeSlider.setTooltip ("Preview volume - drag to adjust; far left mutes");
    volumeSlider.onValueChange = [this]
    {
        const auto value = volumeSlider.getValue();
        bridgeProcessor.setPreviewVolume ((float) value);
        // Example: a value of 0.456 shows "Preview volume: 46%".
        volumeSlider.setTooltip ("Preview volume: " + juce::String (juce::roundToInt (100.0 * value)) + "%");
    };
    addAndMakeVisible (volumeSlider);

    accountButton.onClick = [this] { accountButtonClicked(); };
    // The stored token is trimmed; a non-empty token means the button offers Sign Out.
    api.token = CredentialStore (api.baseUrl).loadToken().trim();
    accountButton.setButtonText (api.token.isNotEmpty() ? "Sign Out" : "Sign In");

    setSize (980, 720);
    addAndMakeVisible (accountLabel);

    resized();
    refreshAccount();
    // Ticks about 30 times a second.
    startTimer (33);
    reportActivity ("open");
    checkForUpdate();
    updateBpmControls();
    loadFilterOptions();
    beginSearch (1);
}

BridgeAudioProcessorEditor::~BridgeAudioProcessorEditor()
{
    // Requests and loads in flight are of no use to anyone now; the usage report below is
    // not the window's and goes out still.
    backgroundJobs.cancel();
    // The BPM popup is closed before the window's members go.
    bpmPopup.close();
    reportActivity ("closed");
    // Bumps the shared preview generation counter before clearing the preview.
    previewGeneration->fetch_add (1);
    bridgeProcessor.clearPreview();
    // The look-and-feel is detached before the member that holds it is destroyed.
    setLookAndFeel (nullptr);
}

void BridgeAudioProcessorEditor::setStandaloneAudio (StandaloneAudio audio)
{
    standaloneAudio = std::move (audio);
    // Checks at once, so the settings button and status reflect the new output straight away.
    checkAudioOutput();
}

bool BridgeAudioProcessorEditor::checkAudioOutput()
{
    // With no isOutputOpen function (no standalone audio given), output counts as open.
    const bool open = standaloneAudio.isOutputOpen == nullptr || standaloneAudio.isOutputOpen();

    // Work is done only on a change: the settings button is shown or hidden, the base status comes
    // back if the no-output message still shows, and the layout is redone.
    if (open != audioOutputOpen)
    {
        audioOutputOpen = open;
        audioSettingsButton.setVisible (! open);

        if (open && statusLabel.getText() == noAudioOutputMessage)
            statusLabel.setText (statusText, juce::dontSendNotification);

        resized();
    }

    // While no output is open, the active row is shown stopped on every check, whatever the
    // processor says.
    if (! open && activeRow != nullptr)
        activeRow->setPlaybackState (false, bridgeProcessor.getPreviewProgress());

    return open;
}

bool BridgeAudioProcessorEditor::canHearPreviews()
{
    // On false, the no-output message replaces the status line.
    if (checkAudioOutput())
        return true;

    statusLabel.setText (noAudioOutputMessage, juce::dontSendNotification);
    return false;
}

void BridgeAudioProcessorEditor::updateTempoSyncTooltip()
{
    // Without a host there is no tempo to follow, yet loops are still stretched: say to what.
    juce::String tip;

    // When the host gives a position, the tooltip is left empty.
    if (! bridgeProcessor.hostPositionValid.load())
    {
        const auto tempo = ApiClient::tempoText (bridgeProcessor.hostBpm.load()) + " BPM";
        tip = tempoSyncButton.getToggleState()
                  ? "No DAW tempo here: loops are stretched to " + tempo + ". Click to play them at their own tempo."
                  : "No DAW tempo here: Tempo sync stretches loops to " + tempo + ".";
    }

    // Assigned only when the text changes, because the timer calls this on every tick.
    if (tempoSyncButton.getTooltip() != tip)
        tempoSyncButton.setTooltip (tip);
}

void BridgeAudioProcessorEditor::showTransientStatus (const juce::String& text, double durationMs)
{
    transientStatus = text;
    // The timer puts statusText back once this deadline passes.
    transientStatusUntil = nowMs() + durationMs;
    statusLabel.setText (text, juce::dontSendNotification);
}

void BridgeAudioProcessorEditor::updateRowHover()
{
    const auto mouse = juce::Desktop::getMousePosition();

    if (resultsViewport.getScreenBounds().contains (mouse))
    {
        // Keyboard navigation ends once the mouse moves 3 pixels or more from where it began;
        // every row then drops its keyboard state and goes back to mouse hover.
        if (keyboardNavigating && (int) mouse.getDistanceFrom (keyboardNavigationMouse) >= 3)
        {
            keyboardNavigating = false;

            for (auto& row : rows)
            {
                row->hovered = false;
                row->keyboardMode = false;
                row->keyboardSelected = false;
                row->repaint();
            }
        }

        for (auto& row : rows)
        {
            // Placeholder rows never show hover.
            const bool inside = ! row->isPlaceholder() && row->getScreenBounds().contains (mouse);

            if (row->hovered != inside)
            {
                row->hovered = inside;
                row->repaint();
            }
        }
        return;
    }

    // With the mouse outside the list, any hovered row is cleared.
    for (auto& row : rows)
    {
        if (row->hovered)
        {
            row->hovered = false;
            row->repaint();
        }
    }
}

void BridgeAudioProcessorEditor::timerCallback()
{
    updateRowHover();

    // paint draws the pill outline in accent only while the box has focus, so a focus change
    // repaints the box area.
    if (const bool focused = searchBox.hasKeyboardFocus (true); focused != searchBoxFocused)
    {
        searchBoxFocused = focused;
        repaint (searchBox.getBounds());
    }

    const auto now = nowMs();

    if (transientStatusUntil > 0.0 && now >= transientStatusUntil)
    {
        transientStatusUntil = 0.0;

        // The base status comes back only if the label still shows the transient text and no
        // download or search is writing to it.
        if (statusLabel.getText() == transientStatus && ! downloadBusy && ! searching)
            statusLabel.setText (statusText, juce::dontSendNotification);
    }

    // Heartbeat and update check run whenever their stored times have passed.
    if (now >= nextHeartbeatTime)
        reportActivity ("heartbeat");

    if (now >= nextUpdateCheckTime)
        checkForUpdate();

    // Repaints the progress bar on every tick while a download runs, which also animates the bar
    // that has no percentage.
    if (downloadProgress != nullptr)
        repaint (statusLabel.getBounds());

    // While the user drags the slider, the processor's value is not pushed back into it.
    if (! volumeSlider.isMouseButtonDown())
        volumeSlider.setValue (bridgeProcessor.previewVolume.load(), juce::dontSendNotification);

    const bool positionValid = bridgeProcessor.hostPositionValid.load();
    const double hostTempo = bridgeProcessor.hostBpm.load();
    // Without a valid host position, the label shows a fixed 120.0 BPM and "Standalone preview".
    const auto transportText = (positionValid ? juce::String (hostTempo, 1) : juce::String ("120.0")) + " BPM  |  "
                               + (positionValid ? (bridgeProcessor.hostIsPlaying.load() ? "Transport playing" : "Transport stopped")
                                                : "Standalone preview");
    transportLabel.setText (transportText, juce::dontSendNotification);

    // The preview tempo is updated only while sync is on and isTempoChange reports a change;
    // lastHostBpm moves only then.
    if (tempoSyncButton.getToggleState() && BridgeAudioProcessor::isTempoChange (lastHostBpm, hostTempo))
    {
        lastHostBpm = hostTempo;
        bridgeProcessor.updatePreviewTempo (hostTempo);
    }

    updateTempoSyncTooltip();

    // A preview is heard only while an output is open.
    if (checkAudioOutput() && activeRow != nullptr)
        activeRow->setPlaybackState (bridgeProcessor.previewPlaying.load() || bridgeProcessor.waitingForStart.load(),
                                     bridgeProcessor.getPreviewProgress());

    updateAsHeard();
}

void BridgeAudioProcessorEditor::paintDownloadProgress (juce::Graphics& g, double p)
{
    const auto area = statusLabel.getBounds();
    // The text takes up to 22 pixels; the 5-pixel track sits directly below it.
    const int textHeight = juce::jmin (22, area.getHeight());

    g.setColour (design::white);
    g.setFont (lookAndFeel.font (13.0f, false));
    const auto doing = downloadUnpacking != nullptr && downloadUnpacking->load() ? juce::String ("Unpacking") : juce::String ("Downloading");
    // A negative p means there is no percentage yet and shows "Downloading..."; otherwise, for
    // example, 0.376 shows "Downloading 38%".
    g.drawText (p < 0.0 ? doing + "..." : doing + " " + juce::String (juce::roundToInt (100.0 * p)) + "%",
                area.withHeight (textHeight), juce::Justification::centredLeft, false);

    const auto track = juce::Rectangle<float> ((float) area.getX(), (float) (area.getY() + textHeight),
                                               (float) area.getWidth(), 5.0f);
    g.setColour (design::surface);
    g.fillRoundedRectangle (track, 2.5f);

    auto fill = track;

    if (p >= 0.0)
    {
        // A known progress fills the track from the left, clamped to 0..1.
        fill.setWidth (track.getWidth() * (float) juce::jlimit (0.0, 1.0, p));
    }
    else
    {
        const auto width = track.getWidth();
        // An unknown progress moves a quarter-width slab across the track every 1600 ms; with
        // width 400 and phase 0.5, the slab starts 150 pixels in.
        const auto phase = (float) std::fmod (nowMs(), 1600.0) / 1600.0f;
        fill = { track.getX() + (width - width / 4.0f) * phase, track.getY(), width / 4.0f, track.getHeight() };
    }

    // A zero-width fill is skipped.
    if (fill.getWidth() > 0.0f)
    {
        g.setGradientFill (juce::ColourGradient::horizontal (design::accent, design::accent.withAlpha ((juce::uint8) 0x26), fill));
        g.fillRoundedRectangle (fill, 2.5f);
    }
}

void BridgeAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (design::midnight);

    // Drawn under the status label's bounds, before the rest of the window.
    if (downloadProgress != nullptr)
        paintDownloadProgress (g, downloadProgress->load());

    // Draws the rounded pill behind the transparent search box; its outline is accent only while
    // the box has focus.
    const auto pill = searchBox.getBounds().toFloat();
    const auto radius = pill.getHeight() / 2.0f;
    g.setColour (design::grey1);
    g.fillRoundedRectangle (pill, radius);
    g.setColour (searchBox.hasKeyboardFocus (true) ? design::accent : design::grey1);
    g.drawRoundedRectangle (pill.reduced (0.5f), radius, 1.0f);

    const auto width = (float) getWidth();

    // Two divider lines with 20-pixel margins, at y 74 and 40 pixels above the bottom, drawn only
    // when the window is wider than the margins.
    if (getWidth() > 40)
    {
        g.setColour (design::white.withAlpha ((juce::uint8) 0x14));
        g.fillRect (juce::Rectangle<float> (20.0f, 74.0f, width - 40.0f, 1.0f));
        g.fillRect (juce::Rectangle<float> (20.0f, (float) getHeight() - 40.0f, width - 40.0f, 1.0f));
    }

    // A speaker outline 23 pixels left of the volume slider: a closed body, then two open arcs.
    const auto x0 = (float) volumeSlider.getX() - 23.0f;
    const auto cy = (float) volumeSlider.getY() + (float) volumeSlider.getHeight() / 2.0f;
    juce::Path speaker;
    speaker.startNewSubPath (x0, cy - 3.0f);
    speaker.lineTo (x0 + 3.0f, cy - 3.0f);
    speaker.lineTo (x0 + 7.0f, cy - 6.0f);
    speaker.lineTo (x0 + 7.0f, cy + 6.0f);
    speaker.lineTo (x0 + 3.0f, cy + 3.0f);
    speaker.lineTo (x0, cy + 3.0f);
    speaker.closeSubPath();
    speaker.startNewSubPath (x0 + 10.0f, cy - 4.0f);
    speaker.quadraticTo (x0 + 14.0f, cy, x0 + 10.0f, cy + 4.0f);
    speaker.startNewSubPath (x0 + 12.0f, cy - 7.0f);
    speaker.quadraticTo (x0 + 19.0f, cy, x0 + 12.0f, cy + 7.0f);
    g.setColour (design::white.withAlpha ((juce::uint8) 0xBF));
    g.strokePath (speaker, juce::PathStrokeType (1.3f));
}

} // namespace tovarine
