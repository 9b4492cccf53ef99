// When the system cannot start another thread, each flow ends as it does when the service
// cannot be reached: nothing stays busy, the message says why, and the next click works.

#include "LoopbackReply.h"
#include "FlowsWindow.h"

#include "platform/CredentialStore.h"
#include "service/BackgroundJobs.h"

#include <gtest/gtest.h>

namespace tovarine
{
namespace
{
using I = EditorInspector;

// Every refused flow except the preview must end with exactly this text in the status label.
const juce::String connectionMessage = "Unable to connect to Tovarine Sounds. Check your internet connection and try again.";

class RefusedThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv ("XDG_RUNTIME_DIR");
        // The stored token makes the window open signed in, and the later sign-out click relies on
        // that.
        CredentialStore (server.getBaseUrl()).saveToken ("tok");
        // The account, search and preview answers let the start-up flows finish normally before
        // launches are refused.
        server.answer ("/api/v1/account/", test::reply (200, R"({"email": "ada@example.com", "credits": 10})"));
        server.answer ("/api/v1/samples/search/", test::reply (200, R"({"count": 1, "results": [{"id": 5, "title": "Found"}]})"));
        server.answer ("/preview/7.wav", test::reply (200, test::encodeWav (test::makeHits (1, 4410, 1, 44100.0), 44100.0), "audio/wav"));
        editor = &window.openWindow();

        Sound sample;
        sample.id = 7;
        sample.title = "Kick 7";
        sample.previewUrl = juce::URL (server.getBaseUrl().toString (false) + "/preview/7.wav");

        Sound pack;
        pack.id = pack.packId = 30;
        pack.title = "Afro House";
        pack.isPack = true;
        // Row 0 is a sample with a served preview and row 1 is a pack; the cases below pick rows
        // by these indices.
        I::replaceResults (*editor, { sample, pack });
        // Waits until no background job runs. Clearing the requests afterwards means the final
        // count of zero covers only the refused flows.
        ASSERT_TRUE (test::runMessageLoopUntil ([this] { return BackgroundJobs::running() == 0; }));
        server.clearRequests();

        // Launches stay refused until TearDown, or until the explicit re-enable near the end of
        // the test.
        BackgroundJobs::refuseLaunchesForTesting (true);
    }

    void TearDown() override
    {
        // Runs before the window closes, and gtest calls TearDown even after a fatal assertion, so
        // later tests always start with launches allowed.
        BackgroundJobs::refuseLaunchesForTesting (false);
        window.closeWindow();
        CredentialStore (server.getBaseUrl()).deleteToken();
    }

    test::LoopbackServer server;
    test::FlowsWindowFixture window { server.getBaseUrl().toString (false) };
    BridgeAudioProcessorEditor* editor = nullptr;
};

TEST_F (RefusedThreads, EveryFlowEndsAsIfTheServiceWereUnreachable)
{
    struct Case
    {
        const char* name;
        std::function<void()> act;
        juce::String status;
    };

    const Case cases[] = {
        { "search", [this] { I::beginSearch (*editor, 1); }, connectionMessage },
        { "sample download", [this] { I::requestDownload (*editor, I::row (*editor, 0)->getSound()); }, connectionMessage },
        { "pack quote", [this] { I::requestDownload (*editor, I::row (*editor, 1)->getSound()); }, connectionMessage },
        { "pack download", [this] { I::downloadPack (*editor, I::row (*editor, 1)->getSound(), 25); }, connectionMessage },
        { "preview", [this] { I::togglePreview (*editor, I::row (*editor, 0)); }, "That audio preview could not be loaded." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // No message loop runs between the action and the checks, so the checks see the state
        // immediately after the refusal.
        c.act();

        EXPECT_FALSE (I::searching (*editor));
        EXPECT_FALSE (I::downloadBusy (*editor));
        EXPECT_FALSE (I::hasProgress (*editor));
        EXPECT_FALSE (I::previewLoading (*editor));
        EXPECT_TRUE (I::statusLabel (*editor).isVisible());
        EXPECT_EQ (I::statusLabel (*editor).getText(), c.status);
    }

    EXPECT_TRUE (I::row (*editor, 0)->isEnabled());
    EXPECT_EQ (I::packConfirmation (*editor), nullptr);

    // A refused account refresh says so where the account shows; a refused sign-in lets the
    // panel take the details again.
    I::refreshAccount (*editor);
    EXPECT_EQ (I::accountLabel (*editor).getText(), connectionMessage);

    // The first click signs out because the window opened with a token. Only the second click
    // shows the panel.
    I::accountButtonClicked (*editor); // signs out
    I::accountButtonClicked (*editor); // opens the panel
    auto* panel = I::signInPanel (*editor);
    ASSERT_NE (panel, nullptr);
    SignInPanelInspector::email (*panel).setText ("ada@example.com");
    SignInPanelInspector::password (*panel).setText ("secret");
    // With launches refused, the submit ends at once: the panel is no longer busy right afterwards
    // and keeps the sign-in button enabled.
    panel->submit();
    EXPECT_FALSE (panel->isBusy());
    EXPECT_EQ (panel->getMessage(), connectionMessage);
    EXPECT_TRUE (SignInPanelInspector::signIn (*panel).isEnabled());

    // Zero requests shows that each refused flow ended before reaching the server.
    EXPECT_EQ (server.getNumRequests(), 0u);

    // Threads again: the same window searches and previews as ever.
    BackgroundJobs::refuseLaunchesForTesting (false);
    // The same editor, with launches allowed again, completes a search against the scripted
    // one-result reply.
    I::beginSearch (*editor, 1);
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! I::searching (*editor); }));
    EXPECT_EQ (I::statusLabel (*editor).getText(), "1 catalogue sound");
}

} // namespace
} // namespace tovarine
