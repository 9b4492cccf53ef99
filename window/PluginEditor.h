#pragma once

#include "design/TovarineLookAndFeel.h"
#include "window/AsHeardRenders.h"
#include "engine/PluginProcessor.h"
#include "platform/RepaintFallback.h"
#include "service/ApiClient.h"
#include "service/BackgroundJobs.h"
#include "service/CatalogueRecords.h"
#include "service/PackArchive.h"
#include "ui/BrowserLink.h"
#include "ui/ClearFilterButton.h"
#include "ui/CountText.h"
#include "ui/KeyFilterButton.h"
#include "ui/MultiSelectFilter.h"
#include "ui/OwnedCallOutBox.h"
#include "ui/PageNavigationButton.h"
#include "ui/PitchDragButton.h"
#include "ui/ResultRow.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tovarine
{

// The two overlays of the window; each is defined beside the flow that shows it.
class SignInPanel;
class PackConfirmation;

} // namespace tovarine

// The overlays are deleted where their classes are complete (the account and commerce
// sources), so the window's own sources need not see them.
namespace std
{
template <>
struct default_delete<tovarine::SignInPanel>
{
    void operator() (tovarine::SignInPanel*) const;
};

template <>
struct default_delete<tovarine::PackConfirmation>
{
    void operator() (tovarine::PackConfirmation*) const;
};
} // namespace std

namespace tovarine
{

// The plug-in's window: a resizable browser of the marketplace catalogue. Everything
// here runs on the message thread; background requests come back through callAsync
// behind a SafePointer and, where a newer request may supersede them, a generation.
class BridgeAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   private juce::Timer
{
public:
    explicit BridgeAudioProcessorEditor (BridgeAudioProcessor& processor);
    ~BridgeAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The marketplace origin: TOVARINE_SERVICE_URL from the environment when it holds an
    // https address or an http one on the loopback, else the build's
    // TOVARINE_SERVICE_BASE_URL. Each window reads it when it is built.
    static juce::URL serviceBaseUrl();

    // The audio output of the standalone app, which the window is part of there: whether a
    // device is open, and the app's audio settings. A host owns its output and gives none.
    struct StandaloneAudio
    {
        std::function<bool()> isOutputOpen;
        std::function<void()> showSettings;
    };

    void setStandaloneAudio (StandaloneAudio audio);

private:
    friend struct EditorInspector; // tests reach the window's state through this

    void timerCallback() override;

    //==============================================================================
    // Shell (PluginEditor.cpp)
    static double nowMs();
    static void configureFilterCombo (juce::ComboBox& box);
    void showTransientStatus (const juce::String& text, double durationMs);
    void paintDownloadProgress (juce::Graphics& g, double progress);
    void updateRowHover();

    // Layout (PluginEditorLayout.cpp)
    void layoutResults();

    // Search flow and browse modes (PluginEditorSearch.cpp)
    void beginSearch (int page);
    SearchFilters filtersFromControls() const;
    void applySearchResult (SearchResponse response, int64_t generation, bool packsRequest, int64_t packId, int page);
    void showSearchingIndication (int64_t generation, int page);
    void replaceResults (std::vector<Sound> sounds);
    void updatePagination();
    void showSounds();
    void showPacks();
    void openPack (const Sound& packSound);
    void backToPacks();
    void returnToPack();
    void filterByLabel (const juce::String& labelName);
    // Titles by value: callers pass the members this overwrites.
    void enterBrowseMode (bool packs, int64_t packId, juce::String packTitle,
                          int64_t previousPackId, juce::String previousPackTitle);

    // Filters and tempo (PluginEditorFilters.cpp)
    void setUpFilterControls();
    void loadFilterOptions();
    void applyFilterOptions (FilterOptionsResponse options);
    void updateFilterHighlights();
    void highlightFilter (juce::Component& control, bool active);
    bool isFilterActive (int index) const;
    juce::Component& filterControl (int index);
    void clearFilter (int index);
    void clearAllFilters();
    void updateBpmControls();
    void showBpmPopup();
    juce::String bpmButtonText() const;

    // Previews and rows (PluginEditorPreview.cpp)
    std::unique_ptr<ResultRow> makeResultRow (Sound sound);
    void togglePreview (ResultRow* row, double startProportion);

    // Account (PluginEditorAccount.cpp)
    void showSignIn();
    void beginAuthentication (juce::String email, juce::String password);
    void refreshAccount();
    void accountButtonClicked();
    void layoutSignInPanel(); // the panel covers the whole window

    // Downloads and pack purchase (PluginEditorCommerce.cpp)
    void requestDownload (const Sound& sound);
    void downloadSample (const Sound& sound);
    void confirmPackDownload (const Sound& pack);
    void downloadPack (const Sound& pack, int cost);
    void layoutPackConfirmation(); // the card covers the whole window

    // Release check and activity (PluginEditorActivity.cpp)
    void checkForUpdate();
    void reportActivity (const juce::String& event);

    //==============================================================================
    // Declared in construction order; destruction runs in reverse.
    bool keyboardNavigating = false;
    bool loadingShown = false;
    juce::Point<int> keyboardNavigationMouse;
    bool filtersExpanded = true;
    juce::TextButton filtersButton { "Filters" };
    juce::TextButton bpmButton { "Set BPM" };
    juce::String activitySessionId { juce::Uuid().toString() };
    int activitySequence = 0;
    double nextHeartbeatTime = 0.0;
    double nextUpdateCheckTime = 0.0;
    BridgeAudioProcessor& bridgeProcessor;
    TovarineLookAndFeel lookAndFeel { true };
    std::unique_ptr<PackConfirmation> packConfirmation;
    ApiClient api { serviceBaseUrl(), {} };
    juce::DrawableButton logoButton { "Tovarine", juce::DrawableButton::ImageFitted };
    BrowserLink updateLink { "New version available. Please Upgrade!", serviceBaseUrl() };
    juce::String accountEmail;
    int accountCredits = -1;
    juce::TextButton accountButton { "Sign in" };
    juce::Label accountLabel;
    int64_t accountGeneration = 0;
    int64_t accountRefreshGeneration = 0; // the newest refresh: an older answer never overwrites it
    bool downloadBusy = false;
    std::shared_ptr<std::atomic<double>> downloadProgress;
    std::shared_ptr<std::atomic<bool>> downloadUnpacking; // set while a pack's archive is unpacked
    juce::TextEditor searchBox;
    juce::TextButton clearSearchButton { juce::String::fromUTF8 ("\xc3\x97") };
    juce::TextButton soundsButton { "Sounds" };
    juce::TextButton packsButton { "Packs" };
    juce::TextButton openPackButton;
    juce::TextButton backToPacksButton { "<" };
    juce::TextButton returnToPackButton { ">" };
    juce::ComboBox typeFilter;
    MultiSelectFilter genreFilter { "Genre" };
    MultiSelectFilter instrumentFilter { "Instrument" };
    KeyFilterButton keyFilterButton;
    juce::ComboBox bpmModeFilter;
    juce::Slider bpmSlider;
    MultiSelectFilter labelFilter { "Label" };
    juce::ComboBox sortFilter;
    juce::TextButton clearFiltersButton { "Clear filters" };
    std::array<ClearFilterButton, 6> clearButtons;
    juce::TextButton tempoSyncButton { "Tempo sync" };
    PitchDragButton pitchButton;
    juce::ComboBox oneShotPatternBox;
    juce::Label transportLabel;
    FilterOptionsResponse filterOptions;
    juce::Viewport resultsViewport;
    juce::Component resultsContent;
    std::vector<std::unique_ptr<ResultRow>> rows;
    ResultRow* activeRow = nullptr;
    std::shared_ptr<std::atomic<int64_t>> previewGeneration = std::make_shared<std::atomic<int64_t>> (0);
    std::atomic<int64_t> searchGeneration { 0 };
    std::unique_ptr<SignInPanel> signInPanel;
    double lastHostBpm = 120.0;
    bool browsingPacks = false;
    int64_t openPackId = 0;
    juce::String openPackTitle;
    int64_t lastPackId = 0;
    juce::String lastPackTitle;
    bool rowsArePacks = false;   // the browse mode the rows on screen were found in
    int64_t rowsPackId = 0;
    juce::Label statusLabel;
    juce::String statusText;
    juce::String transientStatus;
    double transientStatusUntil = 0.0;
    PageNavigationButton firstPageButton { "First", false, true };
    PageNavigationButton previousPageButton { "Previous", false, false };
    PageNavigationButton nextPageButton { "Next", true, false };
    PageNavigationButton lastPageButton { "Last", true, true };
    juce::Label pageLabel;
    int currentPage = 1;
    int totalPages = 0;
    bool searching = false;
    int pendingPage = 0;
    juce::Slider volumeSlider;
    juce::Label emptyResultsLabel;
    juce::TooltipWindow tooltipWindow { this, 350 };
    RepaintFallback repaintFallback { *this };
    bool searchBoxFocused = false; // the search pill's outline shows keyboard focus

    // Fires once, half a second after the newest search started; dies with the window, so no
    // timer outlives it. The framework's timers can fire early by the time their thread last
    // slept, so the due time is checked against the clock.
    struct SearchIndicationTimer : juce::Timer
    {
        std::function<void()> onDue;
        double dueAtMs = 0.0;

        void startFor (int delayMs)
        {
            dueAtMs = juce::Time::getMillisecondCounterHiRes() + delayMs;
            startTimer (delayMs);
        }

        void timerCallback() override
        {
            const auto remainingMs = dueAtMs - juce::Time::getMillisecondCounterHiRes();

            if (remainingMs >= 1.0)
            {
                startTimer ((int) std::ceil (remainingMs));
                return;
            }

            stopTimer();
            if (onDue)
                onDue();
        }
    };
    SearchIndicationTimer searchIndicationTimer;

    // The window's requests, preview loads and checks; its destruction cancels them.
    BackgroundJobs backgroundJobs;

    // The BPM pop-up, while it is open; it closes with the window.
    OwnedCallOutBox bpmPopup;

    //==============================================================================
    // Flows of previews, account, commerce and activity: private declarations they
    // add go in this block.

    // Previews (PluginEditorPreview.cpp). previewLoading: the active row's load is in flight.
    bool previewLoading = false;
    // The next rows' previews, prepared for the host tempo before they are clicked.
    std::shared_ptr<class PreparedPreviewCache> preparedPreviews;
    void installLoadedPreview (int64_t generation, double startProportion, BridgeAudioProcessor::PreparedPreview prepared);
    void seekRow (ResultRow* row, double proportion);
    void navigateFrom (ResultRow* row, int delta);
    void stopRowPreview();

    // Account (PluginEditorAccount.cpp)
    void signInPanelDone (bool submitted, juce::String email, juce::String password);
    void finishAuthentication (SignInPanel& panel, TokenResult& outcome);
    void applyAccountProfile (const AccountProfile& profile);

    // Commerce (PluginEditorCommerce.cpp)
    // Shows the card, asking for the cost (quoting) or saying the credits are too few;
    // returns the number that tells it from every other card the window showed.
    int64_t showPackConfirmation (bool quoting, std::function<void (bool)> onChoice);
    void packCardChosen (const Sound& pack, int64_t generation, bool accepted);
    void setRowsDownloading (int64_t id, bool packs, bool downloading);
    void startDownloadProgress (const juce::String& title);
    void endDownloadProgress();
    void applySampleDownload (int64_t id, int64_t generation, const SampleDownloadResult& result);
    void applyPackQuote (int64_t generation, int64_t card, const PackQuote& quote, const AccountProfile& profile);
    int64_t packConfirmationId = 0;
    std::unique_ptr<BackgroundJobs> packQuoteJobs; // the cost being asked for; closing the card cancels it
    void applyPackDownload (int64_t id, int64_t generation, const PackDownloadResult& result, const UnpackResult& unpacked);

    // Release check (PluginEditorActivity.cpp)
    void applyRelease (const BridgeReleaseResponse& release);

    // Tempo and audio output (PluginEditor.cpp). Without a device the standalone app plays
    // nothing: previews are not started, and the window says why and offers the settings.
    StandaloneAudio standaloneAudio;
    bool audioOutputOpen = true;
    juce::TextButton audioSettingsButton { "Audio settings" };
    bool checkAudioOutput(); // from the timer
    bool canHearPreviews();  // before a preview starts: says why not
    void updateTempoSyncTooltip();

    // Drags as heard (PluginEditorAsHeard.cpp). A drag of a downloaded sample started with
    // Shift held delivers it rendered as the preview plays it now.
    AsHeardRenders asHeardRenders { backgroundJobs };
    juce::String asHeardSettingsShown;      // tempo and pitch the tooltips last described
    double asHeardTooltipsRefreshedAt = 0.0;
    juce::String aheadTarget, pendingAheadTarget; // the render made ahead of a drag, and the one about to be
    double pendingAheadSince = 0.0;
    void setUpAsHeard();
    AsHeardRequest asHeardRequest (const Sound& sound, const juce::File& original) const;
    DragDelivery asHeardDelivery (const Sound& sound, const juce::File& plain, juce::ModifierKeys mods);
    juce::String asHeardTooltip (const Sound& sound, const juce::File& plain) const;
    juce::String describeAsHeard (const AsHeardPlan& plan, bool isLoop) const;
    void updateAsHeard(); // from the timer
    void asHeardRenderFinished (AsHeardRenders::Render& render);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BridgeAudioProcessorEditor)
};

} // namespace tovarine
