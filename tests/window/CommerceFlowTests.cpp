// Buying and saving samples and packs from the window, against scripted commerce answers.

#include "LoopbackReply.h"
#include "FlowsWindow.h"

#include "FakeDesktop.h"
#include "ZipFixtures.h"
#include "platform/CredentialStore.h"

#include <gtest/gtest.h>

namespace tovarine
{
namespace
{
using I = EditorInspector;

// Purchase-and-download endpoint for one sample; samplePath (7) gives
// "/api/v1/commerce/download/7/".
const std::string samplePath (int64_t id) { return "/api/v1/commerce/download/" + std::to_string (id) + "/"; }
// One path serves the pack's quote, its purchase POST and its file, answered in turn through
// answerInTurn.
const std::string packPath (int64_t id) { return "/api/v1/commerce/packs/" + std::to_string (id) + "/download/"; }

// Fixture for buying from the window. Each test starts signed in with token "tok" and 10 credits,
// and gets an open window whose rows hold samples 7 and 8 and pack 30 with 12 samples. TearDown
// closes the window before deleting the token.
class CommerceFlow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv ("XDG_RUNTIME_DIR");
        // Saved before openWindow, so the window starts signed in.
        CredentialStore (server.getBaseUrl()).saveToken ("tok");
        // Default balance. Tests that need another balance call setCredits again before clicking.
        setCredits (10);
        server.answer ("/api/v1/bridge/activity/", test::reply (200, "{}"));

        // Opened only after the token and the answers are in place.
        editor = &window.openWindow();

        std::vector<Sound> sounds;
        // Two plain samples, titled "Kick 7" and "Kick 8", become rows 0 and 1.
        for (int64_t id : { 7, 8 })
        {
            Sound s;
            s.id = id;
            s.title = "Kick " + juce::String (id);
            sounds.push_back (s);
        }

        Sound pack;
        // id and packId are both 30, which matches packPath (30).
        pack.id = pack.packId = 30;
        pack.title = "Afro House";
        pack.isPack = true;
        // Twelve samples; after a purchase the row's ownedSampleCount is expected to equal this.
        pack.sampleCount = 12;
        sounds.push_back (pack);
        // The rows follow this order: sound (0) is id 7, sound (1) is id 8 and sound (2) is the
        // pack.
        I::replaceResults (*editor, std::move (sounds));
    }

    void TearDown() override
    {
        // Closes the window first, so the token is deleted only once no editor is left to use it.
        window.closeWindow();
        CredentialStore (server.getBaseUrl()).deleteToken();
    }

    void setCredits (int credits)
    {
        // Every later account request gets this balance until the next call.
        server.answer ("/api/v1/account/", test::reply (200, R"({"email": "ada@example.com", "credits": )" + std::to_string (credits) + "}"));
    }

    // Reads the row's current Sound, so flags such as owned show the updates made by downloads.
    const Sound& sound (size_t i) { return I::row (*editor, i)->getSound(); }

    // Matches path and method together. A POST to the pack path is a purchase, so a count of zero
    // proves that nothing was bought.
    size_t requestsTo (const std::string& path, const std::string& method)
    {
        size_t n = 0;
        for (const auto& r : server.getRequests())
            n += r.path == path && r.method == method ? 1 : 0;
        return n;
    }

    // Quotes and downloads both set the busy state, so its end marks the end of either flow.
    bool waitIdle() { return test::runMessageLoopUntil ([this] { return ! I::downloadBusy (*editor); }); }

    // Searches the open card's children for a button with this text. Returns null when no card is
    // open or no such button exists.
    juce::TextButton* cardButton (const juce::String& text)
    {
        if (auto* card = I::packConfirmation (*editor))
            for (auto* child : card->getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
                    return button;
        return nullptr;
    }

    bool cardShown() { return I::packConfirmation (*editor) != nullptr; }
    // The insufficient card is recognised by its OK button.
    bool cardIsInsufficient() { return cardButton ("OK") != nullptr; }

    // The card's line with the cost and the balance.
    juce::String cardPrice()
    {
        // A hidden price label reads as empty, while "(no card)" tells a missing card apart from
        // an empty line.
        if (auto* card = I::packConfirmation (*editor))
            for (auto* child : card->getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getName() == "price")
                    return label->isVisible() ? label->getText() : juce::String();
        // "(no card)" is returned only when no card is open.
        return "(no card)";
    }

    // Clicks the pack's button: the card opens at once, asking, and takes the quote when it comes.
    void quotePack (int cost, int credits, std::vector<test::ScriptedAnswer> after = {}, int quoteDelayMs = 0)
    {
        // The balance is set before the click, so the card compares the cost with this value.
        setCredits (credits);
        // The quote comes first and may be delayed. The answers in after follow in order, for the
        // purchase and the file.
        std::vector<test::ScriptedAnswer> answers { test::reply (200, R"({"credits": )" + std::to_string (cost) + "}",
                                                                 "application/json", quoteDelayMs) };
        answers.insert (answers.end(), after.begin(), after.end());
        server.answerInTurn (packPath (30), answers);
        I::requestDownload (*editor, sound (2));
        // The card opens and the quote counts as running, both at once during the click.
        EXPECT_TRUE (I::downloadBusy (*editor)); // the quote counts as running
        ASSERT_TRUE (cardShown());
        // When the quote finishes, busy clears and the card stays open.
        ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! I::downloadBusy (*editor); }));
        EXPECT_TRUE (cardShown());
    }

    test::LoopbackServer server;
    test::FlowsWindowFixture window { server.getBaseUrl().toString (false) };
    BridgeAudioProcessorEditor* editor = nullptr;
    const std::string wav = test::encodeWav (test::makeHits (1, 4410, 1, 44100.0), 44100.0);
};

// A bought sample lands in the folder; a second click meanwhile is ignored; clicking it again
// later reveals the file without a request.
TEST_F (CommerceFlow, SampleDownloadThenRevealWithoutRequest)
{
    // The first answer names the file. The wav follows after 300 ms, which leaves room to see the
    // busy state and a second click.
    server.answerInTurn (samplePath (7), { test::reply (200, R"({"filename": "Kick 7.wav"})"),
                                           test::reply (200, wav, "audio/wav", 300) });

    I::requestDownload (*editor, sound (0));
    EXPECT_TRUE (I::downloadBusy (*editor));
    // A progress display takes the status label's place while downloading.
    EXPECT_TRUE (I::hasProgress (*editor));
    EXPECT_FALSE (I::statusLabel (*editor).isVisible());
    EXPECT_EQ (window.status(), "Downloading Kick 7...");

    // Clicked while sample 7 is still downloading; the check below shows it sent no POST for
    // sample 8.
    I::requestDownload (*editor, sound (1));
    ASSERT_TRUE (waitIdle());

    EXPECT_EQ (window.status(), "Downloaded. Drag the sample's download button into your DAW.");
    EXPECT_TRUE (I::statusLabel (*editor).isVisible());
    EXPECT_FALSE (I::hasProgress (*editor));
    EXPECT_TRUE (sound (0).owned);
    // localSampleFile (7) is where an owned sample is looked for on disk.
    EXPECT_TRUE (ApiClient::localSampleFile (7).existsAsFile());
    EXPECT_EQ (requestsTo (samplePath (8), "POST"), 0u);
    // The balance stays at 10 because the scripted account answer never changed.
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return I::accountCredits (*editor) == 10; }));

    // No file manager on a session bus here: the file's folder opens, as one argument.
    test::FakeXdgOpen xdgOpen;
    // Owned and on disk, so no request is made, busy stays false and the folder is revealed.
    I::requestDownload (*editor, sound (0));
    EXPECT_FALSE (I::downloadBusy (*editor));
    EXPECT_EQ (window.status(), "Already on this computer - no credits spent. Revealing file in the file manager.");
    ASSERT_TRUE (xdgOpen.awaitCalls (1));
    // Exactly one call, with the download folder as its sole argument.
    EXPECT_EQ (xdgOpen.calls(), std::vector<std::vector<std::string>> { { ApiClient::downloadFolder().getFullPathName().toStdString() } });
    test::runMessageLoopFor (200);
    // Still only the first purchase POST.
    EXPECT_EQ (requestsTo (samplePath (7), "POST"), 1u);
}

// The service confirmed the purchase but the file did not arrive: the row stays owned.
TEST_F (CommerceFlow, FailureAfterPurchaseKeepsTheSampleOwned)
{
    // The purchase answer names the file, then the file request fails with 500.
    server.answerInTurn (samplePath (8), { test::reply (200, R"({"filename": "Kick 8.wav"})"), test::reply (500, "{}") });

    I::requestDownload (*editor, sound (1));
    ASSERT_TRUE (waitIdle());
    EXPECT_EQ (window.status(), "File could not be saved. Retry the download; your sample is already owned.");
    // The purchase answer alone is enough to mark the row owned.
    EXPECT_TRUE (sound (1).owned);
    EXPECT_FALSE (ApiClient::localSampleFile (8).existsAsFile());
}

// Signing out during a download: only the busy state is cleared.
TEST_F (CommerceFlow, SignOutDuringADownloadMakesItStale)
{
    // The purchase answer is delayed 400 ms, so the sign-out lands before it.
    server.answerInTurn (samplePath (7), { test::reply (200, R"({"filename": "Kick 7.wav"})", "application/json", 400),
                                           test::reply (200, wav, "audio/wav") });

    I::requestDownload (*editor, sound (0));
    I::accountButtonClicked (*editor);
    EXPECT_EQ (window.status(), "Signed out.");
    ASSERT_TRUE (waitIdle());

    // The late answer comes during this wait and must not show the success text.
    test::runMessageLoopFor (300);
    EXPECT_TRUE (I::statusLabel (*editor).isVisible());
    EXPECT_NE (window.status(), "Downloaded. Drag the sample's download button into your DAW.");
    // -1 is the credits value while signed out.
    EXPECT_EQ (I::accountCredits (*editor), -1);
}

TEST_F (CommerceFlow, SignedOutDownloadOpensTheSignInPanel)
{
    // Copied first, because after sign-out the rows are gone and sound (i) could not reach them.
    const std::vector<Sound> clicked { sound (0), sound (2) }; // the sign-out empties the list
    I::accountButtonClicked (*editor);

    for (const auto& s : clicked)
    {
        // Both a sample and a pack open the panel without starting a request.
        I::requestDownload (*editor, s);
        ASSERT_NE (I::signInPanel (*editor), nullptr);
        EXPECT_FALSE (I::downloadBusy (*editor));
    }
}

// A balance equal to the price asks; Yes buys and saves the archive, which is unpacked beside it.
TEST_F (CommerceFlow, EqualBalanceConfirmsAndSavesThePack)
{
    // The archive is built in a temporary file and read into memory, and the file is then deleted,
    // so only the bytes served remain. The ":" in one name tests unpacking and later lookup of
    // "Shaker: Loop".
    const auto zip = juce::File::createTempFile (".zip");
    ASSERT_TRUE (test::writeZip (zip, { { "Afro House/Conga Hit.wav", wav }, { "Afro House/Shaker: Loop.wav", wav } }));
    const auto block = test::bytesOf (zip);
    zip.deleteFile();

    // Cost 5 with a balance of 5: an equal balance counts as enough.
    quotePack (5, 5, { test::reply (200, R"({"filename": "afro-house.zip"})"),
                       test::reply (200, std::string ((const char*) block.getData(), block.getSize()), "application/zip") });
    EXPECT_FALSE (cardIsInsufficient());
    ASSERT_NE (cardButton ("No"), nullptr);
    EXPECT_TRUE (cardButton ("No")->isVisible());

    // Yes sends the purchase POST, then fetches the file.
    cardButton ("Yes")->triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return window.status() == "Pack saved to Downloads/Tovarine Sounds."; }));
    EXPECT_FALSE (cardShown());
    EXPECT_FALSE (I::downloadBusy (*editor));
    const auto archive = ApiClient::packTargetFile (30, "afro-house.zip");
    EXPECT_TRUE (archive.existsAsFile());
    // The pack's local folder is the one derived from the saved archive.
    EXPECT_EQ (ApiClient::localPackFolder (30), ApiClient::unpackedFolderFor (archive));
    EXPECT_EQ (ApiClient::localPackSampleFile (30, "Conga Hit").getFileName(), "Conga Hit.wav");
    EXPECT_TRUE (ApiClient::localPackSampleFile (30, "Shaker: Loop").existsAsFile());
    EXPECT_TRUE (sound (2).owned);
    // ownedSampleCount is taken from the row's sampleCount of 12.
    EXPECT_EQ (sound (2).ownedSampleCount, 12);

    const auto posts = server.getRequests();
    const auto purchase = std::find_if (posts.begin(), posts.end(), [] (auto& r) { return r.method == "POST" && r.path == packPath (30); });
    ASSERT_NE (purchase, posts.end());
    // The purchase form holds only credits=5, the quoted cost.
    EXPECT_EQ (purchase->formParameters(), (std::vector<std::pair<std::string, std::string>> { { "credits", "5" } }));
}

// An archive that cannot be unpacked stays saved, says so, and leaves no folder.
TEST_F (CommerceFlow, APackThatCannotBeUnpackedKeepsItsArchive)
{
    // "PK-archive" is served as the file, and it cannot be unpacked.
    quotePack (5, 5, { test::reply (200, R"({"filename": "afro-house.zip"})"), test::reply (200, "PK-archive", "application/zip") });
    cardButton ("Yes")->triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! I::downloadBusy (*editor) && window.status().contains ("archive"); }));
    EXPECT_TRUE (window.status().startsWith ("The pack archive could not be unpacked")) << window.status();
    EXPECT_TRUE (window.status().endsWith ("The archive is saved in Downloads/Tovarine Sounds.")) << window.status();
    const auto archive = ApiClient::packTargetFile (30, "afro-house.zip");
    EXPECT_TRUE (archive.existsAsFile());
    // An empty File means no unpacked folder was recorded for the pack.
    EXPECT_EQ (ApiClient::localPackFolder (30), juce::File());
    // No folder named after the archive is left beside it.
    EXPECT_EQ (archive.getParentDirectory().findChildFiles (juce::File::findDirectories, false, "*afro-house*").size(), 0);
    EXPECT_TRUE (sound (2).owned);
}

// Declining in any way, or too few credits, buys nothing.
TEST_F (CommerceFlow, DeclinedOrUnaffordablePacksBuyNothing)
{
    // A balance, whether the card shows as insufficient, and how the card is closed.
    struct Case
    {
        const char* name;
        int credits;
        bool insufficient;
        std::function<void()> close;
    };

    // The cost is always 5. Escape with 9 credits declines a card that could be paid, and 4
    // credits gives the OK card.
    const std::vector<Case> cases {
        { "No", 5, false, [this] { cardButton ("No")->triggerClick(); } },
        { "Escape", 9, false, [this] { I::packConfirmation (*editor)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); } },
        { "too few credits, OK", 4, true, [this] { cardButton ("OK")->triggerClick(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        quotePack (5, c.credits);
        EXPECT_EQ (cardIsInsufficient(), c.insufficient);
        c.close();
        ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! cardShown(); }));
        // Leaves time for a stray purchase request to go out.
        test::runMessageLoopFor (100);
        EXPECT_FALSE (I::downloadBusy (*editor));
    }

    // No case sent a POST.
    EXPECT_EQ (requestsTo (packPath (30), "POST"), 0u);
}

// On the "Not enough credits" card, the Settings link opens the credits page, as one
// argument of xdg-open, and the card stays.
TEST_F (CommerceFlow, TheCreditsLinkOpensTheCreditsPageAndTheCardStays)
{
    test::FakeXdgOpen xdgOpen;
    // A balance of 4 against a cost of 5 gives the insufficient card.
    quotePack (5, 4);
    ASSERT_TRUE (cardIsInsufficient());

    // Keeps the last hyperlink found among the card's children.
    juce::HyperlinkButton* link = nullptr;
    for (auto* child : I::packConfirmation (*editor)->getChildren())
        if (auto* found = dynamic_cast<juce::HyperlinkButton*> (child))
            link = found;

    ASSERT_NE (link, nullptr);
    link->triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! xdgOpen.calls().empty(); }));
    // The credits page is the base URL plus "/commerce/credit/", passed as a single argument.
    EXPECT_EQ (xdgOpen.calls(), std::vector<std::vector<std::string>> { { window.url.toStdString() + "/commerce/credit/" } });
    EXPECT_TRUE (cardShown());
    EXPECT_EQ (requestsTo (packPath (30), "POST"), 0u);
}

// While the cost is asked for, the card says so and holds Yes back; then it shows the cost
// and the balance, in the singular for one.
TEST_F (CommerceFlow, TheCardShowsTheCostAndTheBalance)
{
    // The separator the card puts between the cost and the balance.
    const auto dot = juce::String::fromUTF8 (" \xc2\xb7 ");
    const struct
    {
        int cost, credits;
        juce::String line;
        bool insufficient;
    } cases[] = {
        { 29, 94, "29 credits" + dot + "you have 94", false },
        { 1, 1, "1 credit" + dot + "you have 1", false },
        { 5, 4, "5 credits" + dot + "you have 4", true },
    };

    // Cost 1 uses the singular "credit", and 4 against 5 is insufficient.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        setCredits (c.credits);
        // The quote is delayed 300 ms, so the waiting text and the disabled Yes can be read.
        server.answer (packPath (30), test::reply (200, R"({"credits": )" + std::to_string (c.cost) + "}", "application/json", 300));
        I::requestDownload (*editor, sound (2));
        ASSERT_TRUE (cardShown());
        EXPECT_EQ (cardPrice(), "Checking pack cost and credits...");
        ASSERT_NE (cardButton ("Yes"), nullptr);
        // Yes is present but disabled until the quote arrives.
        EXPECT_FALSE (cardButton ("Yes")->isEnabled());

        ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! I::downloadBusy (*editor); }));
        EXPECT_EQ (cardPrice(), c.line);
        EXPECT_EQ (cardIsInsufficient(), c.insufficient);
        (c.insufficient ? cardButton ("OK") : cardButton ("No"))->triggerClick();
        ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! cardShown(); }));
    }
}

// Closing the card, or the window, while the cost is asked for drops the question: no card
// comes back, nothing is bought and the request stops.
TEST_F (CommerceFlow, ClosingTheCardOrTheWindowWhileAskingDropsTheQuestion)
{
    // Closing by Escape, by No and by closing the window, in that order.
    const std::function<void()> closings[] = {
        [this] { I::packConfirmation (*editor)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); },
        [this] { cardButton ("No")->triggerClick(); },
        [this] { window.closeWindow(); },
    };

    for (const auto& close : closings)
    {
        // Reopens a window when a closing before has destroyed it.
        if (window.editor == nullptr)
            editor = &window.openWindow();

        const auto before = window.status();
        // The quote is delayed 3 s, so each closing happens while the quote is still outstanding.
        server.answer (packPath (30), test::reply (200, R"({"credits": 5})", "application/json", 3000));
        I::requestDownload (*editor, sound (2));
        ASSERT_TRUE (cardShown());
        close();

        // The transfer stops within a poll slice rather than when the answer comes (after 3 s;
        // the margin is for a loaded machine).
        ASSERT_TRUE (test::runMessageLoopUntil ([] { return BackgroundJobs::running() == 0; }, 2500));

        // After the window closes there is no editor left to check.
        if (window.editor != nullptr)
        {
            EXPECT_FALSE (cardShown());
            EXPECT_FALSE (I::downloadBusy (*editor));
            // The status line is the same as before the click.
            EXPECT_EQ (window.status(), before);
        }
    }

    // No closing led to a purchase.
    EXPECT_EQ (requestsTo (packPath (30), "POST"), 0u);
}

// The service refusing the purchase with 402 shows its words and the "Not enough credits" card.
TEST_F (CommerceFlow, PaymentRequiredShowsTheDetailAndTheCard)
{
    // After the quote, the purchase POST is refused with 402 and a detail text.
    quotePack (5, 5, { test::reply (402, R"({"detail": "Not enough credits: this pack costs 5 credits."})") });
    cardButton ("Yes")->triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return cardShown() && cardIsInsufficient(); }));
    EXPECT_EQ (window.status(), "Not enough credits: this pack costs 5 credits.");
    // The refused purchase leaves the pack unowned.
    EXPECT_FALSE (sound (2).owned);

    cardButton ("OK")->triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! cardShown(); }));
}

} // namespace
} // namespace tovarine
