/*
 * Gives the window flow tests a way into the editor and its sign-in panel. EditorInspector and
 * SignInPanelInspector are static pass-throughs: they call the editor's own actions and read its
 * fields, so a test can drive a flow and check its state without clicking. FlowsWindowFixture
 * points the service origin at a given URL through an environment variable for its lifetime, and
 * owns a temporary home folder and a processor. openWindow opens an editor on that processor and
 * pumps the message loop until the start-up search ends, so tests begin from a settled list. The
 * destructor closes the window before it clears the variable.
 */
#pragma once

#include "media/AudioBodies.h"
#include "TestSupport.h"

#include "window/PluginEditor.h"
#include "media/PreviewLoader.h"
#include "ui/SignInPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace tovarine
{

// The window's state as the flow tests read and drive it.
struct EditorInspector
{
    using Editor = BridgeAudioProcessorEditor;

    // The start position defaults to 0.0 and is passed on unchanged.
    static void togglePreview (Editor& e, ResultRow* row, double start = 0.0) { e.togglePreview (row, start); }
    static void seekRow (Editor& e, ResultRow* row, double proportion) { e.seekRow (row, proportion); }
    static void replaceResults (Editor& e, std::vector<Sound> sounds) { e.replaceResults (std::move (sounds)); }
    static void requestDownload (Editor& e, const Sound& s) { e.requestDownload (s); }
    static void accountButtonClicked (Editor& e) { e.accountButtonClicked(); }
    static void showSignIn (Editor& e) { e.showSignIn(); }
    static void reportActivity (Editor& e, const juce::String& event) { e.reportActivity (event); }
    static void checkForUpdate (Editor& e) { e.checkForUpdate(); }
    static void beginSearch (Editor& e, int page) { e.beginSearch (page); }
    static void refreshAccount (Editor& e) { e.refreshAccount(); }
    static void downloadPack (Editor& e, const Sound& pack, int cost) { e.downloadPack (pack, cost); }
    static bool previewLoading (const Editor& e) { return e.previewLoading; }

    // Whether the row's preview is prepared for this tempo and transposition ahead of its click.
    static bool isPrepared (const Editor& e, const ResultRow* row, double tempo, int pitch = 0)
    {
        // False whenever no prepared cache exists yet. The key is the row's preview URL together
        // with tempo and pitch, so one row at pitch 0 and at pitch 3 makes two separate entries.
        return e.preparedPreviews != nullptr && e.preparedPreviews->contains (row->getSound().previewUrl, tempo, pitch);
    }
    static BridgeAudioProcessor::PreparedPreview prepared (const Editor& e, const ResultRow* row, double tempo, int pitch)
    {
        // With no cache this yields a default-constructed PreparedPreview rather than failing.
        return e.preparedPreviews != nullptr ? e.preparedPreviews->find (row->getSound().previewUrl, tempo, pitch)
                                             : BridgeAudioProcessor::PreparedPreview {};
    }
    // The index is not range-checked here, so callers must keep it below numRows.
    static ResultRow* row (Editor& e, size_t index) { return e.rows[index].get(); }
    static size_t numRows (const Editor& e) { return e.rows.size(); }
    static ResultRow* activeRow (const Editor& e) { return e.activeRow; }
    // The generation is reached through a pointer and read with load(), so the result is a
    // snapshot taken at the moment of the call.
    static int64_t previewGeneration (const Editor& e) { return e.previewGeneration->load(); }
    static bool searching (const Editor& e) { return e.searching; }
    static bool downloadBusy (const Editor& e) { return e.downloadBusy; }
    static bool hasProgress (const Editor& e) { return e.downloadProgress != nullptr; }
    // Returns -2.0 when there is no progress object, which keeps a missing tracker distinct from a
    // progress of 0.
    static double progress (const Editor& e) { return e.downloadProgress != nullptr ? e.downloadProgress->load() : -2.0; }
    static const ApiClient& api (const Editor& e) { return e.api; }
    static int accountCredits (const Editor& e) { return e.accountCredits; }
    static juce::String accountEmail (const Editor& e) { return e.accountEmail; }
    static int64_t accountGeneration (const Editor& e) { return e.accountGeneration; }
    static juce::String sessionId (const Editor& e) { return e.activitySessionId; }
    static int activitySequence (const Editor& e) { return e.activitySequence; }
    static double nextHeartbeatTime (const Editor& e) { return e.nextHeartbeatTime; }
    static SignInPanel* signInPanel (Editor& e) { return e.signInPanel.get(); }
    // The card covers the window and lies on top of every other child but the tooltip.
    static juce::Component* packConfirmation (Editor& e)
    {
        // Returns null when the editor holds no confirmation, and also when no full-window child
        // matches.
        if (e.packConfirmation == nullptr)
            return nullptr;

        // Walks the children from the last one down, which in JUCE is from the front of the
        // z-order to the back. It returns the first child whose bounds equal the window's local
        // bounds and that is neither the sign-in panel nor a tooltip window.
        for (int i = e.getNumChildComponents(); --i >= 0;)
            if (auto* child = e.getChildComponent (i); child->getBounds() == e.getLocalBounds()
                                                       && child != (juce::Component*) e.signInPanel.get()
                                                       && dynamic_cast<juce::TooltipWindow*> (child) == nullptr)
                return child;

        return nullptr;
    }
    static juce::Label& statusLabel (Editor& e) { return e.statusLabel; }
    static juce::Label& accountLabel (Editor& e) { return e.accountLabel; }
    static juce::TextButton& accountButton (Editor& e) { return e.accountButton; }
    static juce::HyperlinkButton& updateLink (Editor& e) { return e.updateLink; }
    static juce::Button& logoButton (Editor& e) { return e.logoButton; }
    static juce::Viewport& resultsViewport (Editor& e) { return e.resultsViewport; }
    static juce::TextButton& audioSettingsButton (Editor& e) { return e.audioSettingsButton; }
};

// Exposes the sign-in panel's fields, buttons, link and subtitle, so tests can type details and
// check what the panel shows.
struct SignInPanelInspector
{
    static juce::TextEditor& email (SignInPanel& p) { return p.emailField; }
    static juce::TextEditor& password (SignInPanel& p) { return p.passwordField; }
    static juce::TextButton& signIn (SignInPanel& p) { return p.signInButton; }
    static juce::TextButton& cancel (SignInPanel& p) { return p.cancelButton; }
    static juce::TextButton& close (SignInPanel& p) { return p.closeButton; }
    static juce::HyperlinkButton& signUp (SignInPanel& p) { return p.signUpLink; }
    static juce::Label& subtitle (SignInPanel& p) { return p.subtitle; }
};

namespace test
{

// A window on its own service origin, home folder and processor, with the list settled
// (the start-up search finished) before the test drives it.
class FlowsWindowFixture
{
public:
    // The variable is set in the constructor body, so after home, url and processor are built but
    // before openWindow creates any editor. The final 1 overwrites any earlier value for the whole
    // process.
    explicit FlowsWindowFixture (const juce::String& serviceUrl) : url (serviceUrl)
    {
        ::setenv ("TOVARINE_SERVICE_URL", url.toRawUTF8(), 1);
    }

    ~FlowsWindowFixture()
    {
        // The editor is destroyed first, then the variable is removed. After that, the members are
        // destroyed in reverse order: processor, url, then home.
        closeWindow();
        ::unsetenv ("TOVARINE_SERVICE_URL");
    }

    BridgeAudioProcessorEditor& openWindow()
    {
        // Calling this again replaces the editor and destroys the previous one.
        editor = std::make_unique<BridgeAudioProcessorEditor> (processor);
        // The wait's result is not checked, so a search still running at the 10000 limit stays
        // pending when the test starts.
        runMessageLoopUntil ([this] { return ! EditorInspector::searching (*editor); }, 10000);
        return *editor;
    }

    void closeWindow() { editor.reset(); }

    // Requires an open window, because the editor is dereferenced without a check.
    juce::String status() { return EditorInspector::statusLabel (*editor).getText(); }

    // Declared first, so it is built before the processor and destroyed after it.
    ScopedTemporaryHome home;
    juce::String url;
    BridgeAudioProcessor processor;
    std::unique_ptr<BridgeAudioProcessorEditor> editor;
};

} // namespace test
} // namespace tovarine
