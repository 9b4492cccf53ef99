/*
 * Runs the account flow: the window opens a sign-in panel on demand, and the panel's callback
 * either closes it or starts a token request on a background job. The answer comes back through
 * callAsync and is applied only while the window and that same panel still exist and the panel is
 * visible. A successful sign-in stores the token, starts a new activity session, bumps the account
 * and search generations and restarts the search from page one. Profile refreshes carry two
 * generations, so answers from an older sign-in or an older refresh are dropped, and signing out
 * clears the account state and the stored token.
 */
#include "window/PluginEditor.h"

#include "platform/CredentialStore.h"
#include "service/ServiceTransport.h"
#include "ui/SignInPanel.h"

namespace tovarine
{

void BridgeAudioProcessorEditor::layoutSignInPanel()
{
    if (signInPanel != nullptr)
        signInPanel->setBounds (getLocalBounds());
}

void BridgeAudioProcessorEditor::showSignIn()
{
    // Only one panel exists at a time, and a hidden panel still waiting for deletion also makes
    // this return early.
    if (signInPanel != nullptr)
        return;

    juce::Component::SafePointer<BridgeAudioProcessorEditor> safeThis (this);

    // The panel reaches the window only through the SafePointer, so a callback that fires after
    // the window is gone does nothing.
    signInPanel.reset (new SignInPanel (
        [safeThis] (bool submitted, juce::String email, juce::String password)
        {
            if (safeThis != nullptr)
                safeThis->signInPanelDone (submitted, std::move (email), std::move (password));
        },
        api.baseUrl));

    addAndMakeVisible (*signInPanel);
    layoutSignInPanel();
    signInPanel->toFront (true);
}

void BridgeAudioProcessorEditor::signInPanelDone (bool submitted, juce::String email, juce::String password)
{
    if (submitted)
    {
        beginAuthentication (std::move (email), std::move (password));
        return;
    }

    // Called from the panel's own button or key handler: hide it now, delete it later.
    if (signInPanel != nullptr)
        signInPanel->setVisible (false);

    // Deleting the panel inside its own handler would destroy the object whose code is still
    // running, so deletion waits for the message loop and applies only to a panel that is still
    // hidden.
    juce::Component::SafePointer<BridgeAudioProcessorEditor> safeThis (this);
    juce::MessageManager::callAsync ([safeThis]
    {
        if (safeThis != nullptr && safeThis->signInPanel != nullptr && ! safeThis->signInPanel->isVisible())
            safeThis->signInPanel.reset();
    });
}

void BridgeAudioProcessorEditor::beginAuthentication (juce::String email, juce::String password)
{
    statusLabel.setText ("Signing in...", juce::dontSendNotification);

    juce::Component::SafePointer<BridgeAudioProcessorEditor> safeThis (this);
    juce::Component::SafePointer<SignInPanel> safePanel (signInPanel.get());
    // The background job gets its own copy of the origin and never reads api from its thread.
    const auto baseUrl = api.baseUrl;

    const bool started = backgroundJobs.launch ([safeThis, safePanel, baseUrl, email = std::move (email),
                                                 password = std::move (password)]() mutable
    {
        auto outcome = requestToken (baseUrl, email, std::move (password));

        juce::MessageManager::callAsync ([safeThis, safePanel, outcome = std::move (outcome)]() mutable
        {
            // A token that arrives after its panel was closed is dropped, never stored.
            if (safeThis != nullptr && safePanel != nullptr && safePanel->isVisible())
                safeThis->finishAuthentication (*safePanel, outcome);

            // The token is wiped from the result whether it was stored or dropped.
            outcome.token = {};
        });
    });

    // No thread for the request: the panel takes new input, as after an unreachable service.
    if (! started && signInPanel != nullptr)
    {
        // Without a thread, the failure is built by hand and follows the same path as an
        // unreachable service.
        TokenResult outcome;
        outcome.message = connectionFailedMessage;
        finishAuthentication (*signInPanel, outcome);
    }
}

void BridgeAudioProcessorEditor::finishAuthentication (SignInPanel& panel, TokenResult& outcome)
{
    // On failure the panel stays open, becomes usable again and puts focus back in the password
    // field.
    if (! outcome.ok)
    {
        panel.setBusy (false);
        panel.showMessage (outcome.message);
        statusLabel.setText (outcome.message, juce::dontSendNotification);
        panel.focusPassword();
        return;
    }

    api.token = outcome.token.trim();
    activitySessionId = juce::Uuid().toString();
    activitySequence = 0;
    reportActivity ("login");
    CredentialStore (api.baseUrl).saveToken (api.token);
    outcome.token = {};
    signInPanel.reset();

    accountButton.setButtonText ("Sign Out");
    // Bumping both generations marks account and search answers requested before this sign-in as
    // stale.
    ++accountGeneration;
    searchGeneration.fetch_add (1);
    searching = false;
    pendingPage = 0;
    replaceResults ({});
    refreshAccount();
    statusLabel.setText ("Signed in securely.", juce::dontSendNotification);
    beginSearch (1);
}

void BridgeAudioProcessorEditor::refreshAccount()
{
    if (api.token.isEmpty())
        return;

    juce::Component::SafePointer<BridgeAudioProcessorEditor> safeThis (this);
    const auto generation = accountGeneration;
    // accountGeneration ties the answer to this sign-in, and refresh ties it to this particular
    // request.
    const auto refresh = ++accountRefreshGeneration;
    // The client is copied so the job works from the token as it is now.
    const auto client = api;

    const bool started = backgroundJobs.launch ([safeThis, generation, refresh, client]
    {
        auto profile = client.accountProfile();

        juce::MessageManager::callAsync ([safeThis, generation, refresh, profile = std::move (profile)]
        {
            if (safeThis != nullptr && safeThis->accountGeneration == generation
                && safeThis->accountRefreshGeneration == refresh)
                safeThis->applyAccountProfile (profile);
        });
    });

    // Without a thread, a default profile is applied in place of an answer.
    if (! started)
        applyAccountProfile ({});
}

void BridgeAudioProcessorEditor::applyAccountProfile (const AccountProfile& profile)
{
    if (profile.ok)
    {
        accountEmail = profile.email;
        accountCredits = profile.credits;
        resized();
        accountLabel.setTooltip (accountEmail + "  |  " + countText (accountCredits, "credit", "credits"));
        return;
    }

    // For example, a 401 asks the user to sign in again, while a status of 0 or 503 shows the
    // connection message.
    const juce::String message = profile.statusCode >= 1 && profile.statusCode <= 499
                                     ? "Account unavailable - please sign in again"
                                     : connectionFailedMessage;
    accountLabel.setText (message, juce::dontSendNotification);
    accountLabel.setTooltip (message);
}

void BridgeAudioProcessorEditor::accountButtonClicked()
{
    if (api.token.isEmpty())
    {
        showSignIn();
        return;
    }

    // The logout is reported before the token is cleared.
    reportActivity ("logout");
    ++accountGeneration;
    searchGeneration.fetch_add (1);
    searching = false;
    pendingPage = 0;
    replaceResults ({});

    accountLabel.setText ({}, juce::dontSendNotification);
    accountLabel.setTooltip ({});
    accountEmail = {};
    accountCredits = -1;
    api.token = {};
    CredentialStore (api.baseUrl).deleteToken();

    accountButton.setButtonText ("Sign In");
    statusLabel.setText ("Signed out.", juce::dontSendNotification);
    beginSearch (1);
}

} // namespace tovarine

// Defined here because SignInPanel is complete in this file, which lets the header hold it in a
// unique_ptr without its definition.
void std::default_delete<tovarine::SignInPanel>::operator() (tovarine::SignInPanel* panel) const
{
    delete panel;
}
