// What the service client costs: reading a search page, one small request on
// loopback (ours, juce::URL's stream and plain libcurl side by side) and a large
// download (throughput beside plain libcurl, and the process's peak memory growth).

#include "service/ApiClient.h"
#include "service/ServiceTransport.h"

#include "LoopbackServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <fstream>

namespace
{

using tovarine::test::LoopbackServer;
using tovarine::test::ScriptedAnswer;

constexpr int64_t largeFileBytes = 200LL * 1024 * 1024;

// A page as the service sends it: 40 samples with 400-point waveforms.
juce::String realisticSearchPage()
{
    juce::Random random (42);
    juce::Array<juce::var> results;

    // Each of the 40 results carries the same fields with only the numbers varying. Ids run
    // 1000000 to 1000039 and pack ids 77 to 116, and every third sample (i = 0, 3, 6…) is marked
    // owned.
    for (int i = 0; i < 40; ++i)
    {
        auto sample = std::make_unique<juce::DynamicObject>();
        sample->setProperty ("id", 1000000 + i);
        sample->setProperty ("title", "Analog Warm Pad Loop " + juce::String (i));
        sample->setProperty ("pack", "Deep House Essentials Vol. 3");
        sample->setProperty ("publisher", "Northern Lights Audio");
        sample->setProperty ("key", "A minor");
        sample->setProperty ("bpm", 124.0);
        sample->setProperty ("duration", 7.742);
        sample->setProperty ("is_loop", true);
        sample->setProperty ("owned", i % 3 == 0);
        sample->setProperty ("credit_cost", 1);
        sample->setProperty ("preview_url", "https://cdn.sounds.tovarine.com/previews/" + juce::String (1000000 + i) + ".mp3");
        sample->setProperty ("artwork_url", "https://cdn.sounds.tovarine.com/artwork/pack-" + juce::String (77 + i) + ".jpg");
        sample->setProperty ("download_url", "https://sounds.tovarine.com/api/v1/commerce/download/" + juce::String (1000000 + i) + "/");
        sample->setProperty ("pack_id", 77 + i);
        sample->setProperty ("pack_slug", "deep-house-essentials-vol-3");

        juce::Array<juce::var> waveform;

        // Each point is rounded to four decimals, so numbers in the text stay short: 0.123456
        // becomes 1234.56, rounds to 1235 and reads back as 0.1235.
        for (int p = 0; p < 400; ++p)
            waveform.add (std::round (random.nextDouble() * 10000.0) / 10000.0);

        sample->setProperty ("waveform", waveform);
        // release() hands the object to the var, which holds it by reference count from here on.
        results.add (juce::var (sample.release()));
    }

    auto page = std::make_unique<juce::DynamicObject>();
    // count is the catalogue total, not the 40 results on this page.
    page->setProperty ("count", 12873);
    page->setProperty ("next", "https://sounds.tovarine.com/api/v1/samples/search/?page=2");
    page->setProperty ("results", results);
    // The true argument asks for the one-line form of the JSON text rather than the indented one.
    return juce::JSON::toString (juce::var (page.release()), true);
}

const juce::String& searchPage()
{
    // Built once on first call and shared by both parsing benchmarks, so building the page never
    // falls inside a timed loop.
    static const auto page = realisticSearchPage();
    return page;
}

LoopbackServer& server()
{
    // One server serves the whole process. The scripting lambda below runs only on the first call,
    // because it initialises a function-local static.
    static LoopbackServer instance;
    static const bool scripted = []
    {
        ScriptedAnswer small;
        small.body = R"({"email": "me@example.com", "credits": 42})";
        // The account endpoint gets a short JSON body for the small-request benchmarks.
        instance.answer ("/api/v1/account/", small);

        ScriptedAnswer purchase;
        purchase.body = R"({"filename": "large.wav"})";
        ScriptedAnswer file;
        file.generatedLength = largeFileBytes;
        file.contentType = "audio/wav";
        // The download endpoint answers in turn: first the purchase reply naming the file, then
        // the generated 200 MiB body. /large/ serves that body directly for the transfer-only
        // readers.
        instance.answerInTurn ("/api/v1/commerce/download/9/", { purchase, file });
        instance.answer ("/large/", file);
        return true;
    }();
    // The flag exists only to make the lambda run once; nothing reads it.
    juce::ignoreUnused (scripted);
    return instance;
}

void ParseJsonOnly (benchmark::State& state)
{
    // Only juce::JSON::parse is timed here, as a baseline for ParseSearchPage, which adds turning
    // the parsed tree into the client's response type.
    const auto& text = searchPage();

    for (auto _ : state)
        benchmark::DoNotOptimize (juce::JSON::parse (text));

    // Reports the page size in UTF-8 bytes so the time can be read against it.
    state.counters["page_bytes"] = (double) text.getNumBytesAsUTF8();
}
BENCHMARK (ParseJsonOnly)->Unit (benchmark::kMicrosecond);

void ParseSearchPage (benchmark::State& state)
{
    const auto& text = searchPage();

    for (auto _ : state)
    {
        auto response = tovarine::searchResponseFromJson (juce::JSON::parse (text), 200, false);

        // A page with fewer than 40 results or a short first waveform marks the run as an error
        // instead of timing a partial read.
        if (response.results.size() != 40 || response.results[0].waveform.size() != 400)
            state.SkipWithError ("page not read whole");

        benchmark::DoNotOptimize (response);
    }
}
BENCHMARK (ParseSearchPage)->Unit (benchmark::kMicrosecond);

void AccountRequestThroughClient (benchmark::State& state)
{
    // The client points at the loopback server's base URL with a placeholder token, and any failed
    // answer marks the benchmark as errored.
    const tovarine::ApiClient client { server().getBaseUrl(), "tok" };

    for (auto _ : state)
        if (! client.accountProfile().ok)
            state.SkipWithError ("request failed");
}
// Real time is used, since most of each request is spent waiting on the socket rather than on this
// thread's CPU.
BENCHMARK (AccountRequestThroughClient)->Unit (benchmark::kMillisecond)->UseRealTime();

void AccountRequestThroughJuceUrlStream (benchmark::State& state)
{
    // The same request goes through juce::URL directly, as a baseline beside the client benchmark.
    // It uses a 15 s connection timeout, up to three redirects and the token header.
    const auto url = server().getBaseUrl().getChildURL ("api/v1/account/");

    for (auto _ : state)
    {
        int status = 0;
        auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                 .withConnectionTimeoutMs (15000)
                                                 .withNumRedirectsToFollow (3)
                                                 .withStatusCode (&status)
                                                 .withExtraHeaders ("Authorization: Token tok\r\n"));

        // A null stream or a body that does not parse as JSON counts as a failure.
        if (stream == nullptr || juce::JSON::parse (stream->readEntireStreamAsString()).isVoid())
            state.SkipWithError ("request failed");
    }
}
BENCHMARK (AccountRequestThroughJuceUrlStream)->Unit (benchmark::kMillisecond)->UseRealTime();

// libcurl write callback that appends each chunk to the std::string passed as WRITEDATA. Returning
// size * count tells libcurl every byte was taken; any other value aborts the transfer.
size_t appendToString (char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*> (user)->append (data, size * count);
    return size * count;
}

// Same contract as appendToString, but the bytes are dropped, so the plain-curl download measures
// the transfer alone.
size_t discard (char*, size_t size, size_t count, void*)
{
    return size * count;
}

void AccountRequestThroughPlainCurl (benchmark::State& state)
{
    // The address is built once, outside the timed loop.
    const auto address = server().getBaseUrl().getChildURL ("api/v1/account/").toString (true).toStdString();

    for (auto _ : state)
    {
        std::string body;
        // A fresh easy handle and header list are made each pass and freed at the end of the same
        // pass, so every request pays for handle setup.
        auto* easy = curl_easy_init();
        curl_slist* headers = curl_slist_append (nullptr, "Authorization: Token tok");
        curl_easy_setopt (easy, CURLOPT_URL, address.c_str());
        curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &appendToString);
        curl_easy_setopt (easy, CURLOPT_WRITEDATA, &body);

        if (curl_easy_perform (easy) != CURLE_OK || juce::JSON::parse (juce::String (body)).isVoid())
            state.SkipWithError ("request failed");

        curl_slist_free_all (headers);
        curl_easy_cleanup (easy);
    }
}
BENCHMARK (AccountRequestThroughPlainCurl)->Unit (benchmark::kMillisecond)->UseRealTime();

// Returns the number on the /proc/self/status line that starts with field. For example, "VmRSS:
// 51234 kB" gives 51234, because atoll skips the whitespace and stops before "kB". Returns 0 when
// the field is absent or the file cannot be opened.
juce::int64 procStatusKiB (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::atoll (line.c_str() + std::strlen (field));

    return 0;
}

// Resets the kernel's peak-RSS mark so the next reading covers only what follows.
void resetPeakMemory()
{
    // The temporary ofstream writes and closes within this one statement.
    std::ofstream ("/proc/self/clear_refs") << "5";
}

void DownloadLargeSample (benchmark::State& state)
{
    // HOME is pointed at a fresh child of the temp directory, created here and deleted after the
    // loop.
    const juce::File home (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tovarine-bench-home", {}));
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    const tovarine::ApiClient client { server().getBaseUrl(), "tok" };
    double peakGrowthMiB = 0.0;

    for (auto _ : state)
    {
        // Setup stays outside the timed span. The endpoint's pair of answers is queued afresh, the
        // download folder is emptied so the file is written anew, and the peak-RSS mark is reset
        // before the baseline reading.
        state.PauseTiming();
        server().answerInTurn ("/api/v1/commerce/download/9/", [] {
            ScriptedAnswer purchase;
            purchase.body = R"({"filename": "large.wav"})";
            ScriptedAnswer file;
            file.generatedLength = largeFileBytes;
            return std::vector<ScriptedAnswer> { purchase, file };
        }());
        tovarine::ApiClient::downloadFolder().deleteRecursively();
        resetPeakMemory();
        const auto before = procStatusKiB ("VmRSS:");
        state.ResumeTiming();

        const auto result = tovarine::downloadSampleFile (client, 9, [] (double) {});

        state.PauseTiming();
        // Growth in MiB is the peak mark minus the baseline resident size. For example, VmHWM
        // 512000 KiB after a 300000 KiB baseline gives 212000 / 1024 = 207.0 MiB. The largest
        // value across the passes is kept.
        peakGrowthMiB = std::max (peakGrowthMiB, (double) (procStatusKiB ("VmHWM:") - before) / 1024.0);

        // A failed result, or a file of any size other than 200 MiB, marks the run as errored.
        if (! result.ok || result.file.getSize() != largeFileBytes)
            state.SkipWithError ("download failed");

        state.ResumeTiming();
    }

    home.deleteRecursively();
    // The byte rate is iterations times the nominal size, so three iterations are credited with
    // 600 MiB.
    state.SetBytesProcessed (state.iterations() * largeFileBytes);
    state.counters["peak_growth_MiB"] = peakGrowthMiB;
}
BENCHMARK (DownloadLargeSample)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

void ReadLargeFileThroughTransportOnly (benchmark::State& state)
{
    const auto url = server().getBaseUrl().getChildURL ("large/");
    // One 64 KiB buffer is reused for every read.
    juce::HeapBlock<char> buffer (65536);
    double peakGrowthMiB = 0.0;

    for (auto _ : state)
    {
        resetPeakMemory();
        const auto before = procStatusKiB ("VmRSS:");
        int status = 0;
        // There is no purchase step here: /large/ returns the body directly, so this measures the
        // transport alone.
        auto stream = tovarine::HttpStream::open (url, juce::URL::ParameterHandling::inAddress, {}, &status);
        int64_t total = 0;

        // Reads until the stream reports 0 or fewer bytes. A null stream leaves total at 0, which
        // the size check then reports as a short read.
        while (stream != nullptr)
        {
            const auto got = stream->read (buffer, 65536);

            if (got <= 0)
                break;

            total += got;
        }

        peakGrowthMiB = std::max (peakGrowthMiB, (double) (procStatusKiB ("VmHWM:") - before) / 1024.0);

        if (total != largeFileBytes)
            state.SkipWithError ("short read");
    }

    state.SetBytesProcessed (state.iterations() * largeFileBytes);
    state.counters["peak_growth_MiB"] = peakGrowthMiB;
}
BENCHMARK (ReadLargeFileThroughTransportOnly)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

void ReadLargeFileThroughPlainCurl (benchmark::State& state)
{
    const auto address = server().getBaseUrl().getChildURL ("large/").toString (true).toStdString();

    for (auto _ : state)
    {
        auto* easy = curl_easy_init();
        curl_easy_setopt (easy, CURLOPT_URL, address.c_str());
        curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &discard);

        // This path checks only libcurl's return code, not the number of bytes received.
        if (curl_easy_perform (easy) != CURLE_OK)
            state.SkipWithError ("request failed");

        curl_easy_cleanup (easy);
    }

    state.SetBytesProcessed (state.iterations() * largeFileBytes);
}
BENCHMARK (ReadLargeFileThroughPlainCurl)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

} // namespace

BENCHMARK_MAIN();
