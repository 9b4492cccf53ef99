/*
 * Gives tests direct access to the plugin editor's members and methods, and a way to set the
 * service address through the environment. EditorInspector is a set of static forwarders: some
 * call editor methods, some read state fields, and some return references to child components that
 * tests can click, type into or measure. ScopedServiceUrl sets an environment variable for the
 * length of a scope. Windows whose construction reads that variable should be built while the
 * object exists.
 */
#pragma once

#include "window/PluginEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tovarine
{

// The window's state as the tests read and drive it.
struct EditorInspector
{
    using Editor = BridgeAudioProcessorEditor;

    // Each call runs the editor's own method directly, so a test goes down the same path as the UI
    // without simulating clicks or waiting for input events.
    static void beginSearch (Editor& e, int page) { e.beginSearch (page); }
    static void openPack (Editor& e, const Sound& s) { e.openPack (s); }
    static void filterByLabel (Editor& e, const juce::String& name) { e.filterByLabel (name); }
    static SearchFilters filtersFromControls (const Editor& e) { return e.filtersFromControls(); }
    static void clearFilter (Editor& e, int index) { e.clearFilter (index); }
    // The sounds are taken by value and moved into the editor. A caller that passes std::move
    // gives up its vector, and any other caller's vector is copied.
    static void replaceResults (Editor& e, std::vector<Sound> sounds) { e.replaceResults (std::move (sounds)); }
    static void applyFilterOptions (Editor& e, FilterOptionsResponse o) { e.applyFilterOptions (std::move (o)); }

    // Each reader returns the field's value at the moment of the call. Tests have to read again
    // after driving the editor to see a change.
    static bool searching (const Editor& e) { return e.searching; }
    static int pendingPage (const Editor& e) { return e.pendingPage; }
    static int currentPage (const Editor& e) { return e.currentPage; }
    static int totalPages (const Editor& e) { return e.totalPages; }
    static bool browsingPacks (const Editor& e) { return e.browsingPacks; }
    static int64_t openPackId (const Editor& e) { return e.openPackId; }
    static int64_t lastPackId (const Editor& e) { return e.lastPackId; }
    static bool filtersExpanded (const Editor& e) { return e.filtersExpanded; }
    // The field is assigned first and resized() is called after it. That way the layout is worked
    // out from the new mode straight away, and not at some later resize.
    static void setFiltersExpanded (Editor& e, bool expanded) { e.filtersExpanded = expanded; e.resized(); }
    static void setBrowsingPacks (Editor& e, bool packs) { e.browsingPacks = packs; e.resized(); }
    // Both account fields are set before the single resized() call, so the layout sees the email
    // and the credits together.
    static void setAccount (Editor& e, const juce::String& email, int credits)
    {
        e.accountEmail = email;
        e.accountCredits = credits;
        e.resized();
    }
    static const FilterOptionsResponse& filterOptions (const Editor& e) { return e.filterOptions; }
    static double lastHostBpm (const Editor& e) { return e.lastHostBpm; }

    static const std::vector<std::unique_ptr<ResultRow>>& rows (const Editor& e) { return e.rows; }
    // The titles are gathered in row order from each row's sound. The result is an empty array
    // when there are no rows.
    static juce::StringArray rowTitles (const Editor& e)
    {
        juce::StringArray titles;
        for (auto& row : e.rows)
            titles.add (row->getSound().title);
        return titles;
    }

    // These are references to components the editor owns. They are valid only while the editor is
    // alive.
    static juce::TextEditor& searchBox (Editor& e) { return e.searchBox; }
    static juce::Label& statusLabel (Editor& e) { return e.statusLabel; }
    static juce::Label& pageLabel (Editor& e) { return e.pageLabel; }
    static juce::Label& emptyResultsLabel (Editor& e) { return e.emptyResultsLabel; }
    static juce::Label& accountLabel (Editor& e) { return e.accountLabel; }
    static juce::Component& resultsContent (Editor& e) { return e.resultsContent; }
    static juce::Viewport& resultsViewport (Editor& e) { return e.resultsViewport; }

    static juce::TextButton& soundsButton (Editor& e) { return e.soundsButton; }
    static juce::TextButton& packsButton (Editor& e) { return e.packsButton; }
    static juce::TextButton& openPackButton (Editor& e) { return e.openPackButton; }
    static juce::TextButton& backToPacksButton (Editor& e) { return e.backToPacksButton; }
    static juce::TextButton& returnToPackButton (Editor& e) { return e.returnToPackButton; }
    static juce::TextButton& filtersButton (Editor& e) { return e.filtersButton; }
    static juce::TextButton& clearFiltersButton (Editor& e) { return e.clearFiltersButton; }
    static juce::TextButton& clearSearchButton (Editor& e) { return e.clearSearchButton; }
    static juce::TextButton& bpmButton (Editor& e) { return e.bpmButton; }
    static juce::TextButton& accountButton (Editor& e) { return e.accountButton; }
    static juce::TextButton& tempoSyncButton (Editor& e) { return e.tempoSyncButton; }
    static juce::TextButton& pitchButton (Editor& e) { return e.pitchButton; }
    static juce::Component& logoButton (Editor& e) { return e.logoButton; }
    static juce::Component& updateLink (Editor& e) { return e.updateLink; }

    static juce::ComboBox& typeFilter (Editor& e) { return e.typeFilter; }
    static juce::ComboBox& sortFilter (Editor& e) { return e.sortFilter; }
    static juce::ComboBox& bpmModeFilter (Editor& e) { return e.bpmModeFilter; }
    static juce::ComboBox& oneShotPatternBox (Editor& e) { return e.oneShotPatternBox; }
    static juce::Slider& bpmSlider (Editor& e) { return e.bpmSlider; }
    static juce::Slider& volumeSlider (Editor& e) { return e.volumeSlider; }
    static MultiSelectFilter& genreFilter (Editor& e) { return e.genreFilter; }
    static MultiSelectFilter& instrumentFilter (Editor& e) { return e.instrumentFilter; }
    static MultiSelectFilter& labelFilter (Editor& e) { return e.labelFilter; }
    static KeyFilterButton& keyFilterButton (Editor& e) { return e.keyFilterButton; }
    // The index is cast to size_t and used as it is. Callers must pass a value within the range of
    // clearButtons.
    static ClearFilterButton& clearButton (Editor& e, int index) { return e.clearButtons[(size_t) index]; }

    static juce::TextButton& firstPageButton (Editor& e) { return e.firstPageButton; }
    static juce::TextButton& previousPageButton (Editor& e) { return e.previousPageButton; }
    static juce::TextButton& nextPageButton (Editor& e) { return e.nextPageButton; }
    static juce::TextButton& lastPageButton (Editor& e) { return e.lastPageButton; }
};

namespace test
{

// Points every window built while it lives at one service origin.
class ScopedServiceUrl
{
public:
    // setenv is called with overwrite set to 1, so any existing value is replaced. setenv copies
    // the string, so the temporary UTF-8 buffer does not need to outlive the call.
    explicit ScopedServiceUrl (const juce::String& url) { ::setenv ("TOVARINE_SERVICE_URL", url.toRawUTF8(), 1); }
    // The variable is removed outright, not put back to an earlier value. When one scope is nested
    // inside another, the variable is therefore gone once the inner scope ends.
    ~ScopedServiceUrl() { ::unsetenv ("TOVARINE_SERVICE_URL"); }
};

} // namespace test
} // namespace tovarine
