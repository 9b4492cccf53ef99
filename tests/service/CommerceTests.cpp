/*
 * Exercises buying and saving downloads through downloadSampleFile, downloadPackFile and quotePack
 * together with ApiClient's file-naming and lookup helpers. Each test scripts a loopback server to
 * answer a purchase POST and then the file GET on the same path, runs the download into the
 * download folder under a temporary home, and checks the result fields, the recorded requests, the
 * reported progress and what is left on disk. Failure tests check that a cut, oversized or refused
 * transfer never replaces an earlier file and leaves no partial file behind, and that purchase
 * refusals stop before any file request.
 */
#include "service/ApiClient.h"

#include "ServiceTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#ifndef _WIN32
 #include <sys/resource.h>

 #include <csignal>
#endif

namespace tovarine
{
namespace
{

using namespace test;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Errors expected when the purchase went through but saving failed, one for samples and one for
// packs.
const char* const savingFailed = "File could not be saved. Retry the download; your sample is already owned.";
const char* const packSavingFailed = "Pack purchased, but saving failed. Retry for no extra credits.";

// A scripted file answer whose body is bytes the server generates, so content can be checked by
// offset; chunked sends it with no announced length.
ScriptedAnswer fileOf (int64_t bytes, bool chunked = false)
{
    ScriptedAnswer answer;
    answer.generatedLength = bytes;
    answer.chunked = chunked;
    answer.contentType = "audio/wav";
    return answer;
}

// Loads the file and compares it byte for byte with LoopbackServer::generatedByte at each offset;
// a load failure or a wrong size gives false at once.
bool holdsGeneratedBytes (const juce::File& file, int64_t expectedSize)
{
    juce::MemoryBlock data;

    if (! file.loadFileAsData (data) || (int64_t) data.getSize() != expectedSize)
        return false;

    for (size_t i = 0; i < data.getSize(); ++i)
        if (static_cast<const char*> (data.getData())[i] != LoopbackServer::generatedByte ((int64_t) i))
            return false;

    return true;
}

struct Commerce : ::testing::Test
{
    // Declared first so the temporary home exists before folder is taken from
    // ApiClient::downloadFolder, as members initialise in declaration order; downloads then land
    // under that home.
    ScopedTemporaryHome home;
    LoopbackServer server;
    ApiClient client { server.getBaseUrl(), "tok-77" };
    juce::File folder = ApiClient::downloadFolder();

    std::vector<double> progress;
    // Records each progress value; tests reassign it before a download call when they need to
    // watch the transfer.
    std::function<void (double)> onProgress = [this] (double value) { progress.push_back (value); };

    // Sample purchase and file fetch share one path built from the sound id, e.g. id 12 gives
    // /api/v1/commerce/download/12/.
    void purchaseAnswers (long long soundId, ScriptedAnswer purchase, ScriptedAnswer file)
    {
        // The endpoint answers the POST first, then the file GET.
        server.answerInTurn ("/api/v1/commerce/download/" + std::to_string (soundId) + "/", { std::move (purchase), std::move (file) });
    }
};

TEST_F (Commerce, BuysThenSavesTheSampleThroughTheFolder)
{
    purchaseAnswers (12, answerWith (200, R"({"filename": "Kick 01.wav"})"), fileOf (200000));

    const auto result = downloadSampleFile (client, 12, onProgress);

    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_TRUE (result.owned);
    EXPECT_EQ (result.statusCode, 200);
    // The saved name is the id, a dash and the filename from the purchase answer: 12 and Kick
    // 01.wav give 12-Kick 01.wav.
    EXPECT_EQ (result.file, folder.getChildFile ("12-Kick 01.wav"));
    EXPECT_TRUE (holdsGeneratedBytes (result.file, 200000));
    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1) << "no temporary file is left";

    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].method, "POST");
    // The purchase is a POST whose only form field is download=1; the file GET that follows sends
    // no query but the same token.
    EXPECT_EQ (requests[0].formParameters(), (Pairs { { "download", "1" } }));
    EXPECT_EQ (requests[0].header ("Authorization"), "Token tok-77");
    EXPECT_EQ (requests[1].method, "GET");
    EXPECT_TRUE (requests[1].query.empty());
    EXPECT_EQ (requests[1].header ("Authorization"), "Token tok-77");

    ASSERT_GE (progress.size(), 2u);
    // Progress opens at 0, never goes back, and stays at or below 0.99 in the reports the download
    // makes.
    EXPECT_EQ (progress.front(), 0.0);
    EXPECT_TRUE (std::is_sorted (progress.begin(), progress.end()));
    EXPECT_LE (progress.back(), 0.99);
    // The finished file is what a later lookup by id returns.
    EXPECT_EQ (ApiClient::localSampleFile (12), result.file);
}

TEST_F (Commerce, AnOwnedSampleOnDiskIsNotFetchedAgain)
{
    ASSERT_TRUE (folder.createDirectory());
    // The existing copy differs in name and extension from the new purchase answer, so the match
    // is by the id prefix alone.
    const auto existing = folder.getChildFile ("12-old name.flac");
    ASSERT_TRUE (existing.replaceWithText ("flac bytes"));
    purchaseAnswers (12, answerWith (200, R"({"filename": "new name.wav"})"), fileOf (10));

    const auto result = downloadSampleFile (client, 12, onProgress);

    EXPECT_TRUE (result.ok);
    EXPECT_EQ (result.file, existing);
    // One request: the purchase POST still goes out, but the file GET is skipped because a local
    // copy exists.
    EXPECT_EQ (server.getNumRequests(), 1u);
}

TEST_F (Commerce, AnswerOfUnknownLengthIsAcceptedWhenTheStreamEnds)
{
    purchaseAnswers (5, answerWith (200, R"({"filename": "loop.ogg"})"), fileOf (150000, true));

    const auto result = downloadSampleFile (client, 5, onProgress);

    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_TRUE (holdsGeneratedBytes (result.file, 150000));
    // With no announced length no fraction can be given, so the only progress report is -1.
    EXPECT_EQ (progress, (std::vector<double> { -1.0 }));
}

TEST_F (Commerce, AFailedFileTransferNeverDamagesTheFileInPlace)
{
    // A .txt target is not a local sample copy, so the fetch goes ahead onto it.
    ASSERT_TRUE (folder.createDirectory());
    const auto target = folder.getChildFile ("12-notes.txt");
    ASSERT_TRUE (target.replaceWithText ("previous contents"));

    // Announces 90000 bytes but sends 5000, so the transfer ends short.
    auto cutOff = answerWith (200, std::string (5000, 'x'), "audio/wav");
    cutOff.announcedLength = 90000;

    struct Case { const char* name; ScriptedAnswer file; int statusCode; };
    // Each case fails the file step after a successful purchase: a short body, a redirect that is
    // not followed, an empty body, and two error statuses.
    const Case cases[] = {
        { "cut off", cutOff, 200 },
        { "redirect", redirectTo ("/elsewhere/file.wav"), 302 },
        { "empty body", answerWith (200, "", "audio/wav"), 200 },
        { "404", answerWith (404, "{}"), 404 },
        { "HTML error", answerWith (500, "<html>oops</html>", "text/html"), 500 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        purchaseAnswers (12, answerWith (200, R"({"filename": "notes.txt"})"), c.file);

        const auto result = downloadSampleFile (client, 12, onProgress);

        EXPECT_FALSE (result.ok);
        // The sample stays owned after a failed fetch, and statusCode is that of the file answer,
        // not of the purchase.
        EXPECT_TRUE (result.owned);
        EXPECT_EQ (result.statusCode, c.statusCode);
        EXPECT_EQ (result.error, savingFailed);
        EXPECT_EQ (target.loadFileAsString(), "previous contents");
        // Only the earlier target remains in the folder, so no partial file outlives a failure.
        EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
    }

    server.clearRequests();
    // A client pointed at a closed service fails at the connection and must leave the target
    // untouched too.
    const ApiClient offline { closedServiceUrl(), "t" };
    const auto result = downloadSampleFile (offline, 12, onProgress);
    EXPECT_EQ (result.error, connectionMessage);
    EXPECT_EQ (target.loadFileAsString(), "previous contents");
}

TEST_F (Commerce, PurchaseRefusalsNameTheirReason)
{
    struct Case { const char* name; ScriptedAnswer answer; const char* error; };
    const juce::String topUp = "Not enough credits. Top up on 127.0.0.1.";

    // A 402 gets the client's own top-up message rather than the service's detail; 401 and 403
    // share a sign-in message; a 200 without filename and a 404 share one message; an HTML 503
    // counts as a connection failure.
    const Case cases[] = {
        { "402", answerWith (402, R"({"detail": "Insufficient credits."})"), topUp.toRawUTF8() },
        { "401", answerWith (401, "{}"), "Please sign in again to download." },
        { "403", answerWith (403, ""), "Please sign in again to download." },
        { "200 without filename", answerWith (200, R"({"file": "x.wav"})"), "Download unavailable. Please try again; an owned sample will not cost another credit." },
        { "404", answerWith (404, R"({"detail": "Not found."})"), "Download unavailable. Please try again; an owned sample will not cost another credit." },
        { "503 HTML", answerWith (503, "<html></html>", "text/html"), connectionMessage },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        purchaseAnswers (3, c.answer, fileOf (10));
        // Requests are cleared after scripting, so the count below covers only this case's
        // download.
        server.clearRequests();

        const auto result = downloadSampleFile (client, 3, onProgress);

        EXPECT_FALSE (result.ok);
        // A refused purchase leaves owned false and statusCode set to the purchase answer's
        // status.
        EXPECT_FALSE (result.owned);
        EXPECT_EQ (result.statusCode, c.answer.status);
        EXPECT_EQ (result.error, juce::String (c.error));
        EXPECT_EQ (server.getNumRequests(), 1u) << "no file request follows a refused purchase";
    }
}

TEST_F (Commerce, FolderThatCannotBeMadeStopsBeforeAnyRequest)
{
    // "Downloads" is a plain file, so the folder inside it cannot exist.
    ASSERT_TRUE (home.getHome().getChildFile ("Downloads").replaceWithText ("not a folder"));

    // Both downloads check the folder first and fail with their own wording; no request reaches
    // the server.
    const auto sample = downloadSampleFile (client, 1, onProgress);
    EXPECT_EQ (sample.error, "Cannot create Downloads/Tovarine Sounds. Check folder permissions.");

    const auto pack = downloadPackFile (client, 1, 10, onProgress);
    EXPECT_EQ (pack.error, "Cannot create Tovarine Sounds download folder.");
    EXPECT_FALSE (sample.ok || pack.ok);
    EXPECT_EQ (server.getNumRequests(), 0u);
}

TEST_F (Commerce, ServiceFileNamesStayInsideTheFolder)
{
    const std::string longName = std::string (300, 'n') + ".wav";
    // Two hundred copies of a three-byte UTF-8 sequence plus .wav, 604 bytes in all, well past the
    // 210-byte cap checked below.
    const std::string longWide = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe2\x99\xab"), 200).toStdString() + ".wav";

    struct Case { const char* name; std::string serviceName; };
    // Names from the service that try to climb out of the folder, use either separator, are empty
    // or dots only, carry characters a URL or file name treats specially, or run long.
    const Case cases[] = {
        { "parent steps", "../../evil.wav" },
        { "absolute", "/etc/cron.d/evil.wav" },
        { "slashes", "a/b\\c.wav" },
        { "windows parent steps", "..\\..\\evil.wav" },
        { "empty", "" },
        { "dots only", ".." },
        { "percent and hash", "100% #1 hit.wav" },
        { "control characters", "line\nbreak\t.wav" },
        { "long", longName },
        { "long multibyte", longWide },
    };

    // Each case takes a fresh id, so no earlier download of the same id is found on disk and the
    // fetch is not skipped.
    int id = 100;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto sampleTarget = ApiClient::sampleTargetFile (id, juce::String::fromUTF8 (c.serviceName.c_str()));
        const auto packTarget = ApiClient::packTargetFile (id, juce::String::fromUTF8 (c.serviceName.c_str()));

        for (const auto& target : { sampleTarget, packTarget })
        {
            EXPECT_EQ (target.getParentDirectory(), folder);
            EXPECT_FALSE (target.getFileName().containsAnyOf ("/\\%\n\t"));
            // Every name, prefix included, stays within 210 bytes of UTF-8.
            EXPECT_LE (target.getFileName().getNumBytesAsUTF8(), 210u);
        }

        EXPECT_TRUE (sampleTarget.getFileName().startsWith (juce::String (id) + "-"));
        EXPECT_TRUE (packTarget.getFileName().startsWith ("pack-" + juce::String (id) + "-"));

        // And the whole download really lands there.
        const auto purchase = "{\"filename\": " + juce::JSON::toString (juce::var (juce::String::fromUTF8 (c.serviceName.c_str()))) + "}";
        purchaseAnswers (id, answerWith (200, purchase.toStdString()), fileOf (1000));
        const auto result = downloadSampleFile (client, id, onProgress);
        ASSERT_TRUE (result.ok) << result.error;
        EXPECT_EQ (result.file.getParentDirectory(), folder);
        EXPECT_EQ (result.file, sampleTarget);
        ++id;
    }

    EXPECT_EQ (ApiClient::sampleTargetFile (7, "Long Name.wav").getFileName(), "7-Long Name.wav");
    // Percent signs are dropped while spaces and # are kept: 100% #1 hit.wav becomes 7-100 #1
    // hit.wav.
    EXPECT_EQ (ApiClient::sampleTargetFile (7, "100% #1 hit.wav").getFileName(), "7-100 #1 hit.wav");
    EXPECT_TRUE (ApiClient::sampleTargetFile (7, longName).hasFileExtension ("wav")) << "a long name keeps its extension";
    // Nothing escaped into the home folder through the parent-step names.
    EXPECT_FALSE (home.getHome().getChildFile ("evil.wav").exists());
}

TEST_F (Commerce, PackQuoteReadsTheCost)
{
    const std::string packPath = "/api/v1/commerce/packs/41/download/";

    struct Case { const char* name; ScriptedAnswer answer; bool ok; int cost; const char* error; };
    // The cost is read from credits as a number or numeric text; a missing credits field and a 401
    // share the sign-in message, and a 500 is a connection failure even with credits in its body.
    const Case cases[] = {
        { "quote", answerWith (200, R"({"credits": 25})"), true, 25, "" },
        { "quote as text", answerWith (200, R"({"credits": "30"})"), true, 30, "" },
        { "no credits", answerWith (200, R"({"price": 25})"), false, 0, "Cannot get pack cost. Please sign in and try again." },
        { "401", answerWith (401, R"({"detail": "no"})"), false, 0, "Cannot get pack cost. Please sign in and try again." },
        { "500", answerWith (500, R"({"credits": 25})"), false, 0, connectionMessage },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.answer (packPath, c.answer);
        const auto quote = quotePack (client, 41);

        EXPECT_EQ (quote.ok, c.ok);
        EXPECT_EQ (quote.cost, c.cost);
        EXPECT_EQ (quote.statusCode, c.answer.status);
        EXPECT_EQ (quote.error, juce::String (c.error));
    }

    // Only the last case's request is checked: the quote is a GET with quote=1 and the token.
    const auto request = server.getLastRequest();
    EXPECT_EQ (request.method, "GET");
    EXPECT_EQ (request.queryParameters(), (Pairs { { "quote", "1" } }));
    EXPECT_EQ (request.header ("Authorization"), "Token tok-77");
}

TEST_F (Commerce, PackPurchaseSavesAndReplacesTheArchive)
{
    const std::string packPath = "/api/v1/commerce/packs/41/download/";
    ASSERT_TRUE (folder.createDirectory());
    const auto target = folder.getChildFile ("pack-41-deep-pack.zip");
    ASSERT_TRUE (target.replaceWithText ("old archive"));

    // Pack purchase and file share the pack's path; the file overwrites pack-41-deep-pack.zip,
    // built from pack-, the id, a dash and the service filename.
    server.answerInTurn (packPath, { answerWith (200, R"({"filename": "deep-pack.zip"})"), fileOf (250000) });
    const auto result = downloadPackFile (client, 41, 25, onProgress);

    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_TRUE (result.purchased);
    EXPECT_EQ (result.file, target);
    EXPECT_TRUE (holdsGeneratedBytes (target, 250000));

    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].method, "POST");
    // A pack purchase posts the credits the caller agreed to, here 25, as its only form field.
    EXPECT_EQ (requests[0].formParameters(), (Pairs { { "credits", "25" } }));
    EXPECT_EQ (requests[1].method, "GET");

    auto cutOff = answerWith (200, "partial", "application/zip");
    cutOff.announcedLength = 250000;
    // A second purchase whose file is cut short: the pack counts as bought, the error names the
    // saving failure, and the archive from the first run must still hold all 250000 generated
    // bytes.
    server.answerInTurn (packPath, { answerWith (200, R"({"filename": "deep-pack.zip"})"), cutOff });
    const auto failed = downloadPackFile (client, 41, 25, onProgress);

    EXPECT_FALSE (failed.ok);
    EXPECT_TRUE (failed.purchased);
    EXPECT_EQ (failed.error, packSavingFailed);
    EXPECT_EQ (failed.file, target);
    EXPECT_TRUE (holdsGeneratedBytes (target, 250000)) << "the earlier archive is untouched";
}

// While the body arrives, what is on disk is a partial file no lookup takes for the
// download: rows built meanwhile (a new page, another instance) must not offer it.
TEST_F (Commerce, AFileBeingWrittenIsNeverTakenForAFinishedOne)
{
    // Each case pairs the lookup for one item with the download that fills it.
    struct Case
    {
        const char* name;
        std::function<juce::File()> lookup;
        std::function<juce::File()> download;
    };

    purchaseAnswers (12, answerWith (200, R"({"filename": "Kick 01.wav"})"), fileOf (400000));
    // Both items are scripted up front, each on its own path.
    server.answerInTurn ("/api/v1/commerce/packs/41/download/", { answerWith (200, R"({"filename": "deep-pack.zip"})"), fileOf (400000) });

    const Case cases[] = {
        { "sample", [] { return ApiClient::localSampleFile (12); }, [this] { return downloadSampleFile (client, 12, onProgress).file; } },
        { "pack", [] { return ApiClient::localPackFile (41); }, [this] { return downloadPackFile (client, 41, 25, onProgress).file; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        int midTransfer = 0, takenForFinished = 0, partialFiles = 0;

        onProgress = [&] (double value)
        {
            // Values of 0 or less are skipped: 0 is the opening report and -1 the unknown-length
            // one, so only reports made while bytes arrive count.
            if (value <= 0.0)
                return;

            ++midTransfer;
            takenForFinished += c.lookup() != juce::File() ? 1 : 0;
            // Partial files are hidden names ending in .part; the peak count shows exactly one
            // exists during the transfer.
            partialFiles = juce::jmax (partialFiles, (int) folder.findChildFiles (juce::File::findFiles, false, ".*.part").size());
        };

        const auto file = c.download();

        // More than one mid-transfer report shows the lookups ran while the body was still
        // arriving.
        EXPECT_GT (midTransfer, 1);
        EXPECT_EQ (takenForFinished, 0);
        EXPECT_EQ (partialFiles, 1);
        EXPECT_EQ (c.lookup(), file) << "found once whole";
        EXPECT_TRUE (holdsGeneratedBytes (file, 400000));
        EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, ".*").isEmpty()) << "no partial file is left";
    }
}

// A host that crashed mid-transfer left a partial file: it never counts as the download,
// and the next download clears it away, unless something still writes to it.
TEST_F (Commerce, PartialFilesACrashLeftNeverCountAndStaleOnesAreCleared)
{
    ASSERT_TRUE (folder.createDirectory());
    // partialFileFor gives the name a target is written under while it downloads.
    const auto crashed = ApiClient::partialFileFor (ApiClient::sampleTargetFile (12, "Kick 01.wav"));
    const auto crashedPack = ApiClient::partialFileFor (ApiClient::packTargetFile (41, "deep-pack.zip"));
    const auto beingWritten = ApiClient::partialFileFor (ApiClient::sampleTargetFile (13, "Snare.wav"));

    for (const auto& file : { crashed, crashedPack, beingWritten })
        ASSERT_TRUE (file.replaceWithText ("RIFF half a file"));

    // A minute past the idle limit, so these two count as abandoned; beingWritten keeps a fresh
    // time and counts as live.
    const auto longAgo = juce::Time::getCurrentTime() - juce::RelativeTime::milliseconds (ApiClient::partialFileMaxIdleMs + 60000);
    ASSERT_TRUE (crashed.setLastModificationTime (longAgo));
    ASSERT_TRUE (crashedPack.setLastModificationTime (longAgo));

    // None of the three partial files is taken for a finished download, stale or fresh.
    EXPECT_EQ (ApiClient::localSampleFile (12), juce::File());
    EXPECT_EQ (ApiClient::localSampleFile (13), juce::File());
    EXPECT_EQ (ApiClient::localPackFile (41), juce::File());

    purchaseAnswers (7, answerWith (200, R"({"filename": "Hat.wav"})"), fileOf (1000));
    // An unrelated download is what sweeps the folder of stale partial files.
    ASSERT_TRUE (downloadSampleFile (client, 7, onProgress).ok);

    EXPECT_FALSE (crashed.exists());
    EXPECT_FALSE (crashedPack.exists());
    EXPECT_TRUE (beingWritten.exists()) << "another instance may be writing it";
}

// A body larger than it may be ends as it arrives, announced or not, and leaves nothing;
// one within its ceiling is saved.
TEST_F (Commerce, BodiesBeyondTheirCeilingAreRefusedAsTheyArrive)
{
    DownloadLimits limits;
    // Ceilings of 256 KiB for a sample and 512 KiB for a pack, small enough to cross quickly.
    limits.maxSampleBytes = 256 * 1024;
    limits.maxPackBytes = 512 * 1024;

    struct Case { const char* name; bool pack; ScriptedAnswer file; bool ok; };
    // An announced 300 KiB or 600 KiB body is refused before writing; an 8 GiB chunked body is
    // stopped as it arrives; a body exactly at its ceiling, chunked or announced, is accepted, so
    // the limit is inclusive.
    const Case cases[] = {
        { "sample announced beyond", false, fileOf (300 * 1024), false },
        { "sample without end", false, fileOf (int64_t (8) << 30, true), false },
        { "sample at its ceiling", false, fileOf (256 * 1024, true), true },
        { "pack announced beyond", true, fileOf (600 * 1024), false },
        { "pack without end", true, fileOf (int64_t (8) << 30, true), false },
        { "pack at its ceiling", true, fileOf (512 * 1024), true },
    };

    int id = 300;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Incremented first, so the cases use ids 301 to 306, none with a file already on disk.
        ++id;
        const auto purchase = answerWith (200, R"({"filename": "Big.wav"})");
        bool ok = false;
        juce::String error;
        juce::File file;

        if (c.pack)
        {
            server.answerInTurn ("/api/v1/commerce/packs/" + std::to_string (id) + "/download/", { purchase, c.file });
            const auto result = downloadPackFile (client, id, 5, onProgress, limits);
            ok = result.ok;
            error = result.error;
            file = result.file;
        }
        else
        {
            purchaseAnswers (id, purchase, c.file);
            const auto result = downloadSampleFile (client, id, onProgress, limits);
            ok = result.ok;
            error = result.error;
            // On failure the check uses the target built from the id and Big.wav, to show nothing
            // was saved there.
            file = result.ok ? result.file : ApiClient::sampleTargetFile (id, "Big.wav");
        }

        EXPECT_EQ (ok, c.ok) << error;
        EXPECT_EQ (file.existsAsFile(), c.ok);
        EXPECT_EQ (error, c.ok ? juce::String() : juce::String (c.pack ? packSavingFailed : savingFailed));
        EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, ".*").isEmpty()) << "no partial file is left";
    }
}

// A server that sends more than it announced: what lands on disk is the announced body,
// never more.
TEST_F (Commerce, ABodyLongerThanAnnouncedLeavesOnlyWhatWasAnnounced)
{
    // Announces 5000 bytes of A, then sends 100000 more of B; only the A bytes may reach the file.
    auto lying = answerWith (200, std::string (5000, 'A') + std::string (100000, 'B'), "audio/wav");
    lying.announcedLength = 5000;
    purchaseAnswers (12, answerWith (200, R"({"filename": "Kick 01.wav"})"), lying);

    const auto result = downloadSampleFile (client, 12, onProgress);

    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_EQ (result.file.loadFileAsString().toStdString(), std::string (5000, 'A'));
}

// The volume's free space is looked at before anything is bought, against an announced
// length before anything is written, and while the body arrives.
TEST_F (Commerce, ADownloadLeavesTheReserveFree)
{
    constexpr int64_t mib = 1024 * 1024;
    constexpr int64_t volumeBytes = 100 * mib;
    int64_t largestPartial = 0;

    // A volume of 100 MiB that fills as the partial file grows.
    DownloadLimits limits;
    limits.diskReserveBytes = 64 * mib;
    // Free space is the 100 MiB volume less the bytes in hidden .part files, and each call records
    // the largest total seen, so largestPartial is the most written at any check.
    limits.bytesFree = [&]
    {
        int64_t written = 0;

        for (const auto& partial : folder.findChildFiles (juce::File::findFiles, false, ".*.part"))
            written += partial.getSize();

        largestPartial = std::max (largestPartial, written);
        return volumeBytes - written;
    };

    struct Case { const char* name; int64_t reserve; ScriptedAnswer file; const char* error; size_t requests; int64_t mostWritten; };
    // With 100 MiB free: a 120 MiB reserve leaves no room, so nothing is bought; with 64 MiB
    // reserved the room is 36 MiB, so an announced 40 MiB is refused after the purchase with
    // nothing written, an endless chunked body is stopped with at most 48 MiB written, and a 20
    // MiB body fits.
    const Case cases[] = {
        { "no room before buying", 120 * mib, fileOf (1000), "Not enough free disk space in Downloads/Tovarine Sounds. "
                                                             "Free some space and try again; no credits were spent.", 0, 0 },
        { "announced beyond the room", 64 * mib, fileOf (40 * mib), savingFailed, 2, 0 },
        { "the room runs out as it arrives", 64 * mib, fileOf (int64_t (8) << 30, true), savingFailed, 2, 48 * mib },
        { "room enough", 64 * mib, fileOf (20 * mib, true), "", 2, 20 * mib },
    };

    int id = 400;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.clearRequests();
        largestPartial = 0;
        limits.diskReserveBytes = c.reserve;
        purchaseAnswers (++id, answerWith (200, R"({"filename": "Pad.wav"})"), c.file);

        const auto result = downloadSampleFile (client, id, onProgress, limits);

        EXPECT_EQ (result.error, juce::String (c.error));
        EXPECT_EQ (server.getNumRequests(), c.requests);
        // mostWritten is an upper bound on the peak, not an exact amount.
        EXPECT_LE (largestPartial, c.mostWritten);
        EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, ".*").isEmpty()) << "no partial file is left";
    }
}

#ifndef _WIN32
// A full disk (here: a limit on file size) fails the write; the partial file goes and the
// earlier archive stays. Windows has no per-process file-size limit to stand in for the disk.
TEST_F (Commerce, AFullDiskFailsTheSaveAndKeepsTheEarlierFile)
{
    ASSERT_TRUE (folder.createDirectory());
    const auto target = ApiClient::packTargetFile (41, "deep-pack.zip");
    ASSERT_TRUE (target.replaceWithText ("the earlier download"));
    server.answerInTurn ("/api/v1/commerce/packs/41/download/",
                         { answerWith (200, R"({"filename": "deep-pack.zip"})"), fileOf (2 * 1024 * 1024) });

    // A file-size limit of 512 KiB stands in for a full disk under the 2 MiB download; SIGXFSZ is
    // ignored so going past the limit fails the write instead of ending the process.
    rlimit previous {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
    auto* const previousHandler = ::signal (SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = 512 * 1024;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);

    const auto result = downloadPackFile (client, 41, 25, onProgress);

    ::setrlimit (RLIMIT_FSIZE, &previous);
    ::signal (SIGXFSZ, previousHandler);

    // The limit and the signal handler are put back right after the call, before any check.
    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.purchased);
    EXPECT_EQ (result.error, packSavingFailed);
    EXPECT_EQ (target.loadFileAsString(), "the earlier download");
    // The pattern * counts every file, so only the earlier archive remains.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 1) << "no partial file is left";
}
#endif

TEST_F (Commerce, PackPurchaseRefusalsCarryTheServiceDetail)
{
    const std::string packPath = "/api/v1/commerce/packs/41/download/";

    struct Case { const char* name; ScriptedAnswer answer; const char* error; };
    // A 402 passes the service's detail through, unlike the sample purchase; a 400 with field
    // errors and a 200 without filename get the generic message; a 502 is a connection failure.
    const Case cases[] = {
        { "402 with detail", answerWith (402, R"({"detail": "You need 25 credits."})"), "You need 25 credits." },
        { "400 without detail", answerWith (400, R"({"credits": ["Price changed."]})"), "Pack purchase failed. Please try again." },
        { "200 without filename", answerWith (200, R"({"ok": true})"), "Pack purchase failed. Please try again." },
        { "502", answerWith (502, R"({"detail": "upstream"})"), connectionMessage },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.answer (packPath, c.answer);
        const auto result = downloadPackFile (client, 41, 25, onProgress);

        EXPECT_FALSE (result.ok);
        // purchased stays false for every refusal here.
        EXPECT_FALSE (result.purchased);
        EXPECT_EQ (result.statusCode, c.answer.status);
        EXPECT_EQ (result.error, juce::String (c.error));
    }
}

} // namespace
} // namespace tovarine
