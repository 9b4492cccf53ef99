// Signing in and out, the account line, the release check and activity reports, against scripted answers.

#include "LoopbackReply.h"
#include "FlowsWindow.h"

#include "FakeDesktop.h"
#include "platform/CredentialStore.h"

#include <gtest/gtest.h>

namespace tovarine
{
namespace
{
using I = EditorInspector;
using P = SignInPanelInspector;

const juce::String connectionMessage ("Unable to connect to Tovarine Sounds. Check your internet connection and try again.");

// Fixture for the sign-in and account tests. Each test gets its own loopback server and a window
// fixture built on that server's base URL. The constructor scripts the default answers before any
// editor exists. The destructor deletes any token stored for that URL, so a sign-in in one test
// never carries into the next.
class AccountFlow : public ::testing::Test
{
protected:
    AccountFlow()
    {
        // Tokens stay in this process: never a developer's real keyring.
        ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv ("XDG_RUNTIME_DIR");
        // A search that answers late, so the flows' own status texts can be read.
        server.answer ("/api/v1/samples/search/", test::reply (200, R"({"count": 0, "results": []})", "application/json", 1500));
        // Activity reports get an empty JSON object, so posting an event succeeds. Tests read the
        // posted bodies back through activityEvents rather than from this answer.
        server.answer ("/api/v1/bridge/activity/", test::reply (200, "{}"));
        // Default account answer. Tests that wait for 42 credits rely on it, and tests that need a
        // delay or a failure script this path again.
        server.answer ("/api/v1/account/", test::reply (200, R"({"email": "ada@example.com", "credits": 42})"));
        // Filter options that load, whenever they arrive: a failure would overwrite the status line.
        server.answer ("/api/v1/samples/search/filters/", test::reply (200, "{}"));
    }

    // Runs after every test, whether it signed in, saved a token directly or stored nothing, so
    // the store is empty for the next one.
    ~AccountFlow() override { store().deleteToken(); }

    // Builds a new store keyed on the server's base URL at each call. Tests compare its loadToken
    // with the editor's in-memory token to check that both agree.
    CredentialStore store() { return CredentialStore (server.getBaseUrl()); }

    // The start-up search stays unanswered meanwhile.
    BridgeAudioProcessorEditor& open()
    {
        // Builds the editor straight from the processor instead of calling openWindow. The search
        // answer, delayed 1.5 s, has not come yet, so it cannot overwrite the flows' status texts
        // while they are checked.
        window.editor = std::make_unique<BridgeAudioProcessorEditor> (window.processor);
        return *window.editor;
    }

    SignInPanel& openPanel()
    {
        // While signed out, the account button opens the panel. While signed in, it signs out, as
        // StoredTokenThenSignOutDuringRefresh shows, so call this only while signed out.
        I::accountButtonClicked (*window.editor);
        auto* panel = I::signInPanel (*window.editor);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void, and this one returns a reference.
        EXPECT_NE (panel, nullptr);
        return *panel;
    }

    void submit (SignInPanel& panel, const juce::String& email, const juce::String& password)
    {
        // Sets the field texts directly, then fires the password field's Return-key handler, which
        // takes the same path as a user pressing Enter.
        P::email (panel).setText (email);
        P::password (panel).setText (password);
        P::password (panel).onReturnKey();
    }

    std::vector<juce::var> activityEvents()
    {
        // Parses the body of every activity post, in the order the server received them. Each call
        // rereads the recorded requests, so a polling lambda sees new posts as they land.
        std::vector<juce::var> events;
        for (const auto& r : server.getRequests())
            if (r.path == "/api/v1/bridge/activity/")
                events.push_back (juce::JSON::parse (juce::String (r.body)));
        return events;
    }

    size_t requestsTo (const std::string& path)
    {
        // Counts by path only, whatever the method. It is used to prove that a request was sent
        // once, or not at all.
        size_t n = 0;
        for (const auto& r : server.getRequests())
            n += r.path == path ? 1 : 0;
        return n;
    }

    // Declared before window because the window's initializer reads this server's base URL, and
    // members are built in declaration order.
    test::LoopbackServer server;
    // The fixture keeps this string as window.url, and the tests compare link addresses against
    // it.
    test::FlowsWindowFixture window { server.getBaseUrl().toString (false) };
};

TEST_F (AccountFlow, SignInStoresTheTokenAndShowsTheAccount)
{
    auto& editor = open();
    EXPECT_EQ (I::accountButton (editor).getButtonText(), "Sign In");
    // The session id before sign-in. The check at the end expects the sign-in to replace it with a
    // new one.
    const auto firstSession = I::sessionId (editor);
    // The token is padded with spaces. The editor must trim it to "tok-1" both in memory and in
    // the store.
    server.answer ("/api-token-auth/", test::reply (200, R"({"token": "  tok-1 "})"));

    auto& panel = openPanel();
    // The subtitle names the service's host, taken from the loopback base URL.
    EXPECT_EQ (P::subtitle (panel).getText(), "Use the same account as 127.0.0.1.");
    EXPECT_EQ (P::signUp (panel).getURL().toString (false), window.url + "/accounts/signup/");
    // Both fields are padded with spaces, so the request can show which one is trimmed and which
    // is sent as typed.
    submit (panel, "  ada@example.com ", " secret ");
    // Read before the message loop runs, so the answer cannot have been handled yet.
    EXPECT_EQ (window.status(), "Signing in...");

    // The panel going away is the sign that the token answer was handled.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return I::signInPanel (editor) == nullptr; }));
    EXPECT_EQ (window.status(), "Signed in securely.");
    EXPECT_EQ (I::api (editor).token, "tok-1");
    EXPECT_EQ (store().loadToken(), "tok-1");
    EXPECT_EQ (I::accountButton (editor).getButtonText(), "Sign Out");

    // The password goes out as typed; the email trimmed.
    const auto form = server.getRequests();
    // Picks the first request to the token endpoint from everything the server recorded.
    const auto token = std::find_if (form.begin(), form.end(), [] (auto& r) { return r.path == "/api-token-auth/"; });
    ASSERT_NE (token, form.end());
    const auto params = token->formParameters();
    EXPECT_NE (std::find (params.begin(), params.end(), std::make_pair (std::string ("password"), std::string (" secret "))), params.end());
    EXPECT_NE (std::find (params.begin(), params.end(), std::make_pair (std::string ("username"), std::string ("ada@example.com"))), params.end());

    // The account refresh after sign-in reads the default answer. Credits stay unknown until it
    // lands.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return I::accountCredits (editor) == 42; }));
    // The tooltip joins the email and the credit count with two spaces, a bar and two spaces.
    EXPECT_EQ (I::accountLabel (editor).getTooltip(), "ada@example.com  |  42 credits");

    // A new reporting run starts with the sign-in.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! activityEvents().empty(); }));
    // The login event is the first activity post, and a new run starts its sequence at 1.
    const auto login = activityEvents().front();
    EXPECT_EQ (login["event"].toString(), "login");
    EXPECT_EQ ((int) login["sequence"], 1);
    // The session id differs from the one read before sign-in and matches the editor's current
    // one.
    EXPECT_NE (login["session_id"].toString(), firstSession);
    EXPECT_EQ (login["session_id"].toString(), I::sessionId (editor));
}

// The panel keeps the user's input and shows why the service refused.
TEST_F (AccountFlow, RefusedSignInsShowTheReason)
{
    // Pairs an HTTP status with the text that both the panel and the window's status line must
    // show.
    struct Case
    {
        int status;
        juce::String message;
    };

    auto& editor = open();
    auto& panel = openPanel();

    // 401 and 403 share one message, and 503 falls back to the connection message. The same panel
    // serves every case, so each case also shows that it recovers from the one before.
    for (const auto& c : { Case { 401, "Email or password was not accepted. Please try again." },
                           Case { 403, "Email or password was not accepted. Please try again." },
                           Case { 429, "Too many attempts. Please wait a moment and try again." },
                           Case { 503, connectionMessage } })
    {
        SCOPED_TRACE (c.status);
        // Replaces the token answer for this case only. The body's detail never reaches the user;
        // only the mapped message does.
        server.answer ("/api-token-auth/", test::reply (c.status, R"({"detail": "no"})"));
        submit (panel, "ada@example.com", "wrong");
        // The busy state and the checking text are set synchronously during submit.
        EXPECT_TRUE (panel.isBusy());
        EXPECT_EQ (panel.getMessage(), "Checking your details...");

        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! panel.isBusy(); }));
        EXPECT_EQ (panel.getMessage(), c.message);
        EXPECT_EQ (window.status(), c.message);
        // After a refusal the same panel object stays open with its input kept.
        EXPECT_EQ (I::signInPanel (editor), &panel);
        EXPECT_TRUE (I::api (editor).token.isEmpty());
        // Sign In is enabled again so the user can retry at once.
        EXPECT_TRUE (P::signIn (panel).isEnabled());
    }

    // None of the four refusals stored a token.
    EXPECT_TRUE (store().loadToken().isEmpty());
}

TEST_F (AccountFlow, EmptyFieldsAskForBoth)
{
    open();
    auto& panel = openPanel();

    // The first pair has an email of spaces only, which counts as empty. The second has an empty
    // password.
    for (const auto& [email, password] : { std::pair<juce::String, juce::String> { "   ", "pw" }, { "ada@example.com", "" } })
    {
        submit (panel, email, password);
        // Refused before any request, so the panel never turns busy.
        EXPECT_FALSE (panel.isBusy());
        EXPECT_EQ (panel.getMessage(), "Enter your email and password to sign in.");
    }

    // Leaves time for a request to go out if one were sent, then checks that none was.
    test::runMessageLoopFor (200);
    EXPECT_EQ (requestsTo ("/api-token-auth/"), 0u);
}

// Cancel, the close button and Escape hide the panel at once; a late token is dropped.
TEST_F (AccountFlow, ClosingThePanelDropsALateAnswer)
{
    // openWindow returns only after the start-up search has answered, unlike open().
    auto& editor = window.openWindow(); // the start-up search has answered

    // The token comes 400 ms after the request, by which time the panel has been cancelled.
    server.answer ("/api-token-auth/", test::reply (200, R"({"token": "late"})", "application/json", 400));

    auto& panel = openPanel();
    submit (panel, "ada@example.com", "pw");
    P::cancel (panel).triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return I::signInPanel (editor) == nullptr; }));

    // 700 ms passes the 400 ms delay, so the late token has arrived and was dropped.
    test::runMessageLoopFor (700);
    // Exactly one token request went out; the cancel did not stop it from being sent.
    EXPECT_EQ (requestsTo ("/api-token-auth/"), 1u);
    EXPECT_TRUE (I::api (editor).token.isEmpty());
    EXPECT_TRUE (store().loadToken().isEmpty());
    // The status keeps the sign-in text, since the dropped answer sets nothing.
    EXPECT_EQ (window.status(), "Signing in...");
    EXPECT_EQ (I::accountButton (editor).getButtonText(), "Sign In");

    // Escape closes only without modifier keys.
    auto& again = openPanel();
    // Shift+Escape is not consumed: keyPressed returns false and the panel stays visible.
    EXPECT_FALSE (again.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (again.isVisible());
    EXPECT_TRUE (again.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (again.isVisible());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return I::signInPanel (editor) == nullptr; }));
}

// A window opened with a stored token is signed in at once; a sign-out while the account
// refresh runs drops its answer.
TEST_F (AccountFlow, StoredTokenThenSignOutDuringRefresh)
{
    // Saved before the editor is built, so the editor reads it at construction and starts signed
    // in.
    store().saveToken ("stored-token");
    // The account answer is delayed 500 ms, so the sign-out below happens while the start-up
    // refresh is still in flight.
    server.answer ("/api/v1/account/", test::reply (200, R"({"email": "ada@example.com", "credits": 42})", "application/json", 500));

    auto& editor = open();
    EXPECT_EQ (I::accountButton (editor).getButtonText(), "Sign Out");
    EXPECT_EQ (I::api (editor).token, "stored-token");

    // Signed in, so this click signs out at once and clears the store.
    I::accountButtonClicked (editor);
    EXPECT_EQ (I::accountButton (editor).getButtonText(), "Sign In");
    EXPECT_EQ (window.status(), "Signed out.");
    EXPECT_TRUE (store().loadToken().isEmpty());

    // 900 ms passes the 500 ms delay. The answer that comes must leave the line empty and the
    // credits at -1, the unknown value.
    test::runMessageLoopFor (900);
    EXPECT_TRUE (I::accountLabel (editor).getText().isEmpty());
    EXPECT_EQ (I::accountCredits (editor), -1);

    // "open" then "logout", both with the stored token and in sequence (each is sent on
    // its own thread, so they may arrive in either order).
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return activityEvents().size() >= 2; }));
    auto events = activityEvents();
    // Sorted by sequence, since the arrival order is not fixed.
    std::sort (events.begin(), events.end(), [] (auto& a, auto& b) { return (int) a["sequence"] < (int) b["sequence"]; });
    EXPECT_EQ (events[0]["event"].toString(), "open");
    EXPECT_EQ (events[1]["event"].toString(), "logout");
    EXPECT_EQ ((int) events[1]["sequence"], 2);

    // Each activity request is checked, including the logout sent after the store was cleared.
    for (const auto& r : server.getRequests())
    {
        if (r.path == "/api/v1/bridge/activity/")
        {
            // Each report carries the token that was current when it was made.
            EXPECT_EQ (r.header ("Authorization"), "Token stored-token");
        }
    }
}

// Refreshes overtake each other on the way: an older answer never overwrites a newer one.
// Signing out leaves no trace of the account in the line's tooltip.
TEST_F (AccountFlow, TheNewestRefreshWinsAndSignOutClearsTheTooltip)
{
    store().saveToken ("stored-token");
    // The first account request gets 5 credits after 600 ms, and the second gets 42 at once, so
    // the second answer overtakes the first.
    server.answerInTurn ("/api/v1/account/", { test::reply (200, R"({"email": "ada@example.com", "credits": 5})", "application/json", 600),
                                               test::reply (200, R"({"email": "ada@example.com", "credits": 42})") });

    auto& editor = open();
    // Waits until the start-up refresh has been sent, so the forced refresh takes the second
    // scripted answer.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return requestsTo ("/api/v1/account/") == 1; }));
    I::refreshAccount (editor);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return I::accountCredits (editor) == 42; }));

    test::runMessageLoopFor (900); // the older answer arrives meanwhile
    // The older answer of 5 came during the wait and must not replace 42.
    EXPECT_EQ (I::accountCredits (editor), 42);
    EXPECT_EQ (I::accountLabel (editor).getTooltip(), "ada@example.com  |  42 credits");

    // Signing out clears the line's text and its tooltip together.
    I::accountButtonClicked (editor);
    EXPECT_TRUE (I::accountLabel (editor).getText().isEmpty());
    EXPECT_TRUE (I::accountLabel (editor).getTooltip().isEmpty());
}

TEST_F (AccountFlow, RefreshFailuresKeepTheUserSignedIn)
{
    store().saveToken ("stored-token");

    // A 401 gets its own message, and a 503 gets the connection message. Neither case may remove
    // the token.
    for (const auto& [status, message] : { std::pair<int, juce::String> { 401, "Account unavailable - please sign in again" },
                                           { 503, connectionMessage } })
    {
        SCOPED_TRACE (status);
        server.answer ("/api/v1/account/", test::reply (status, R"({"detail": "no"})"));
        // A new editor for each case, so its start-up refresh meets this case's answer.
        auto& editor = open();
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return I::accountLabel (editor).getText() == message; }));
        EXPECT_EQ (I::accountLabel (editor).getTooltip(), message);
        EXPECT_EQ (I::api (editor).token, "stored-token");
        EXPECT_EQ (store().loadToken(), "stored-token");
        // Closing the window lets the next case open a fresh editor.
        window.closeWindow();
    }
}

// Signed out: no event is sent, yet the heartbeat keeps its five-minute schedule.
TEST_F (AccountFlow, NoReportsWhileSignedOut)
{
    auto& editor = open();
    // Read before the call, so a five-minute schedule puts the next heartbeat at least 299000 ms
    // later, one second under 300000 as slack.
    const auto before = juce::Time::getMillisecondCounterHiRes();
    I::reportActivity (editor, "heartbeat");
    EXPECT_GE (I::nextHeartbeatTime (editor), before + 299000.0);
    // Gives a post time to go out. None may, and the sequence stays at 0.
    test::runMessageLoopFor (300);
    EXPECT_TRUE (activityEvents().empty());
    EXPECT_EQ (I::activitySequence (editor), 0);
}

// Signed in, closing the window still reports "closed" after the window is gone.
TEST_F (AccountFlow, ClosedIsReportedFromTheDestructor)
{
    // The stored token signs the window in, so the closing report can be sent.
    store().saveToken ("stored-token");
    open();
    // The editor is destroyed here. The closed event must still reach the server afterwards.
    window.closeWindow();

    ASSERT_TRUE (test::runMessageLoopUntil ([&]
    {
        const auto events = activityEvents();
        return std::any_of (events.begin(), events.end(), [] (auto& e) { return e["event"].toString() == "closed"; });
    }));
}

// The four answers of the release check.
TEST_F (AccountFlow, ReleaseAnswersDriveTheUpdateLink)
{
    // One editor and one link serve all cases. Each case starts from the link state the one before
    // it left.
    auto& editor = open();
    auto& link = I::updateLink (editor);

    struct Case
    {
        // A release answer, whether the link shows, and the text, URL and tooltip expected when it
        // does.
        const char* name;
        test::ScriptedAnswer answer;
        bool visible;
        juce::String text, url, tooltip;
    };

    // A download page on the service's own host, which the link takes as its address.
    const auto page = window.url + "/downloads/bridge/";
    // Order matters. The 500 case expects the state the first case left. The address on another
    // host falls back to the base URL. An empty message gets the default text. Not
    // upgrade_available hides the link.
    const std::vector<Case> cases {
        { "newer, with text and address",
          test::reply (200, R"({"upgrade_available": true, "latest_version": "0.2.0", "message": "Get 0.2.0", "download_url": ")"
                                + page.toStdString() + "\"}"),
          true, "Get 0.2.0", page, "Tovarine Bridge 0.2.0 is available" },
        { "failed check changes nothing", test::reply (500, "{}"), true, "Get 0.2.0", page, "Tovarine Bridge 0.2.0 is available" },
        { "an address elsewhere is not taken",
          test::reply (200, R"({"upgrade_available": true, "latest_version": "0.2.1", "message": "Get it", "download_url": "https://example.com/dl"})"),
          true, "Get it", window.url, "Tovarine Bridge 0.2.1 is available" },
        { "newer, nothing said",
          test::reply (200, R"({"upgrade_available": true, "latest_version": "0.3.0", "message": "", "download_url": ""})"),
          true, "New version available. Please Upgrade!", window.url, "Tovarine Bridge 0.3.0 is available" },
        { "up to date", test::reply (200, R"({"upgrade_available": false, "latest_version": "0.1.0"})"), false, {}, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.answer ("/api/v1/bridge/release/", c.answer);
        // Counts requests before the check, so the wait below ends only once this check's own
        // request has gone out.
        const auto before = requestsTo ("/api/v1/bridge/release/");
        I::checkForUpdate (editor);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return requestsTo ("/api/v1/bridge/release/") > before; }));
        // Leaves time for the answer to be applied after its request is seen.
        test::runMessageLoopFor (200);

        EXPECT_EQ (link.isVisible(), c.visible);

        if (c.visible)
        {
            EXPECT_EQ (link.getButtonText(), c.text);
            EXPECT_EQ (link.getURL().toString (false), c.url);
            EXPECT_EQ (link.getTooltip(), c.tooltip);
        }
    }
}

// Every link of the window opens its address in the browser as one argument of xdg-open:
// the logo, the update link (with a path a shell would run), the sign-up link.
TEST_F (AccountFlow, LinksOpenTheirAddressAsOneArgument)
{
    // Records each xdg-open call's arguments; it is created before the editor opens anything.
    test::FakeXdgOpen xdgOpen;
    auto& editor = open();
    // An address on the service's host whose path holds shell command substitution. It must reach
    // xdg-open unchanged, as a single argument.
    const auto update = window.url + "/downloads/$(touch${IFS}pwned)/`touch${IFS}pwned`";
    server.answer ("/api/v1/bridge/release/", test::reply (200, R"({"upgrade_available": true, "download_url": ")"
                                                                     + update.toStdString() + "\"}"));
    I::checkForUpdate (editor);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return I::updateLink (editor).isVisible(); }));

    // Each case clicks one link and names the single argument xdg-open must receive.
    const struct
    {
        const char* name;
        std::function<void()> click;
        juce::String address;
    } cases[] = {
        { "logo", [&] { I::logoButton (editor).triggerClick(); }, window.url },
        { "update link", [&] { I::updateLink (editor).triggerClick(); }, update },
        { "sign-up link", [&] { P::signUp (openPanel()).triggerClick(); }, window.url + "/accounts/signup/" },
    };

    // The number of calls already checked. Each case waits for one more call and compares only the
    // newest.
    size_t calls = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.click();
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return xdgOpen.calls().size() > calls; }));
        // The call must hold exactly one argument, equal to the address.
        EXPECT_EQ (xdgOpen.calls()[calls++], std::vector<std::string> { c.address.toStdString() });
    }

    // Leaves time for any extra launch. None may come, and the fake's marker file must not exist.
    test::runMessageLoopFor (300);
    EXPECT_EQ (xdgOpen.calls().size(), calls);
    EXPECT_FALSE (xdgOpen.markerExists());
}

} // namespace
} // namespace tovarine
