#include "media/AudioBodies.h"
#include "LoopbackReply.h"
#include "TestSupport.h"

#include "media/PreviewLoader.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace tovarine
{
namespace
{
const auto never = [] { return false; };

juce::URL at (const test::LoopbackServer& server, const juce::String& path)
{
    return juce::URL (server.getBaseUrl().toString (false) + path);
}

// Bodies are fetched as audio, never with the token, and only when whole and in size.
TEST (PreviewDownload, FetchesWholeBodiesWithinTheLimit)
{
    test::LoopbackServer server;
    const auto wav = test::encodeWav (test::makeHits (1, 4410, 1, 44100.0), 44100.0);

    struct Case
    {
        const char* path;
        test::ScriptedAnswer answer;
        bool accepted;
    };

    const std::vector<Case> cases {
        { "/ok.wav", test::reply (200, wav, "audio/wav"), true },
        { "/chunked.wav", [&] { auto a = test::reply (200, wav, "audio/wav"); a.chunked = true; return a; }(), true },
        { "/missing.wav", test::reply (404, "nope", "text/plain"), false },
        { "/server-error.wav", test::reply (503, wav, "audio/wav"), false },
        { "/empty.wav", test::reply (200, "", "audio/wav"), false },
        { "/truncated.wav", [&] { auto a = test::reply (200, wav, "audio/wav"); a.announcedLength = (int64_t) wav.size() + 1000; return a; }(), false },
        { "/at-limit.bin", [] { auto a = test::reply (200, {}, "audio/wav"); a.generatedLength = previews::maxBodyBytes; return a; }(), true },
        { "/seventy-mb.bin", [] { auto a = test::reply (200, {}, "audio/wav"); a.generatedLength = 70 * 1000 * 1000; return a; }(), false },
        { "/seventy-mb-chunked.bin", [] { auto a = test::reply (200, {}, "audio/wav"); a.generatedLength = 70 * 1000 * 1000; a.chunked = true; return a; }(), false },
        { "/redirected.wav", [] { auto a = test::reply (302, {}, "text/plain"); a.redirectTo = "/ok.wav"; return a; }(), true },
    };

    for (const auto& c : cases)
        server.answer (c.path, c.answer);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto body = previews::downloadPreview (at (server, c.path), never);
        EXPECT_EQ (body != nullptr, c.accepted);
    }

    const auto ok = previews::downloadPreview (at (server, "/ok.wav"), never);
    ASSERT_NE (ok, nullptr);
    EXPECT_EQ (std::string ((const char*) ok->getData(), ok->getSize()), wav);

    for (const auto& request : server.getRequests())
    {
        EXPECT_EQ (request.header ("Accept"), "audio/*") << request.path;
        EXPECT_FALSE (request.hasHeader ("Authorization")) << request.path;
    }
}

TEST (PreviewDownload, RefusesAddressesThatAreNotWeb)
{
    const auto file = juce::File::createTempFile (".wav");
    const auto wav = test::encodeWav (test::makeHits (1, 4410, 1, 44100.0), 44100.0);
    ASSERT_TRUE (file.replaceWithData (wav.data(), wav.size()));

    EXPECT_EQ (previews::downloadPreview (juce::URL (file), never), nullptr);
    EXPECT_EQ (previews::downloadPreview (juce::URL ("ftp://127.0.0.1/preview.wav"), never), nullptr);
    EXPECT_EQ (previews::downloadPreview (juce::URL(), never), nullptr);
    file.deleteFile();
}

// A cached body is served without a second request; the cache stays within 64 MiB.
TEST (PreviewDownload, CacheServesRepeatsAndStaysBounded)
{
    test::LoopbackServer server;
    constexpr int64_t bodyBytes = 20 * 1024 * 1024;

    for (int i = 0; i < 5; ++i)
    {
        auto a = test::reply (200, {}, "audio/wav");
        a.generatedLength = bodyBytes;
        server.answer ("/big" + std::to_string (i) + ".bin", a);
    }

    const auto first = previews::downloadPreview (at (server, "/big0.bin"), never);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (previews::downloadPreview (at (server, "/big0.bin"), never), first);
    EXPECT_EQ (server.getNumRequests(), 1u);

    for (int i = 1; i < 5; ++i)
    {
        ASSERT_NE (previews::downloadPreview (at (server, "/big" + juce::String (i) + ".bin"), never), nullptr);
        EXPECT_LE (previews::cachedBytes(), previews::cacheLimitBytes);
    }

    EXPECT_EQ (previews::cachedBytes(), 3 * bodyBytes);
    EXPECT_TRUE (previews::isCached (at (server, "/big4.bin")));
}

// Never more than three transfers at once; a waiter that is cancelled gives up.
TEST (PreviewDownload, AtMostThreeTransfersAtOnce)
{
    test::LoopbackServer server;
    const auto wav = test::encodeWav (test::makeHits (1, 4410, 1, 44100.0), 44100.0);

    for (int i = 0; i < 5; ++i)
    {
        auto a = test::reply (200, wav, "audio/wav");
        a.delayMs = 600;
        server.answer ("/slow" + std::to_string (i) + ".wav", a);
    }

    std::atomic<int> delivered { 0 };
    std::atomic<bool> cancelLast { false };
    std::vector<std::thread> threads;

    for (int i = 0; i < 5; ++i)
    {
        // The first three take the transfers; the last two wait for one.
        if (i == 3)
            juce::Thread::sleep (100);

        threads.emplace_back ([&, i]
        {
            const auto cancelled = [&, i] { return i == 4 && cancelLast.load(); };

            if (previews::downloadPreview (at (server, "/slow" + juce::String (i) + ".wav"), cancelled) != nullptr)
                ++delivered;
        });
    }

    juce::Thread::sleep (300);
    EXPECT_EQ (server.getNumRequests(), 3u);
    EXPECT_EQ (previews::activeTransfers(), 3);
    cancelLast = true;

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (delivered.load(), 4);
    EXPECT_EQ (server.getNumRequests(), 4u);
    EXPECT_EQ (previews::activeTransfers(), 0);
}

// Hosts that trickle their previews (above the stall floor, far below a preview's pace)
// hold every slot only until a transfer waits: the slowest yields its slot and goes on
// without it, and the waiting preview is fetched.
TEST (PreviewDownload, TricklingHostsCannotHoldEveryTransferSlot)
{
    test::LoopbackServer server;

    for (int i = 0; i < previews::maxTransfers; ++i)
    {
        auto trickle = test::reply (200, {}, "audio/wav");
        trickle.generatedLength = 8 * 1024 * 1024;
        trickle.trickleBytesPerSecond = 2048;
        server.answer ("/trickle" + std::to_string (i) + ".wav", trickle);
    }

    const auto wav = test::encodeWav (test::makeHits (1, 4410, 1, 44100.0), 44100.0);
    server.answer ("/fast.wav", test::reply (200, wav, "audio/wav"));

    std::atomic<bool> stopTrickling { false };
    std::atomic<int> tricklesEnded { 0 };
    std::vector<std::thread> trickles;

    for (int i = 0; i < previews::maxTransfers; ++i)
        trickles.emplace_back ([&, i]
        {
            previews::downloadPreview (at (server, "/trickle" + juce::String (i) + ".wav"), [&] { return stopTrickling.load(); });
            ++tricklesEnded;
        });

    ASSERT_TRUE (test::runMessageLoopUntil ([] { return previews::activeTransfers() == previews::maxTransfers; }, 5000));

    std::atomic<bool> fetched { false };
    std::thread waiting ([&] { fetched = previews::downloadPreview (at (server, "/fast.wav"), never) != nullptr; });

    const bool fetchedInTime = test::runMessageLoopUntil ([&] { return fetched.load(); }, previews::slotYieldAfterMs + 10000);
    EXPECT_TRUE (fetchedInTime);
    EXPECT_EQ (tricklesEnded.load(), 0) << "the slow transfers go on, without their slot";

    stopTrickling = true;
    waiting.join();

    for (auto& t : trickles)
        t.join();

    EXPECT_EQ (previews::activeTransfers(), 0);
}

// A load that a newer one superseded stops at its next check and posts nothing.
TEST (PreviewDownload, SupersededLoadPostsNothing)
{
    test::LoopbackServer server;
    auto slow = test::reply (200, test::encodeWav (test::makeHits (1, 4410, 1, 44100.0), 44100.0), "audio/wav");
    slow.delayMs = 300;
    server.answer ("/a.wav", slow);
    server.answer ("/b.wav", slow);

    auto counter = std::make_shared<std::atomic<int64_t>> (1);
    std::vector<juce::String> arrived;
    BackgroundJobs jobs;

    previews::LoadRequest first;
    first.url = at (server, "/a.wav");
    first.generation = 1;
    first.generationCounter = counter;
    first.prefetch = { { at (server, "/b.wav") } };
    previews::startLoad (jobs, first, [&] (auto prepared) { arrived.push_back (prepared.source != nullptr ? "a" : "a failed"); });

    juce::Thread::sleep (50);
    counter->store (2);

    auto second = first;
    second.url = at (server, "/b.wav");
    second.generation = 2;
    second.prefetch.clear();
    previews::startLoad (jobs, second, [&] (auto prepared) { arrived.push_back (prepared.source != nullptr ? "b" : "b failed"); });

    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! arrived.empty(); }, 5000));
    test::runMessageLoopFor (500);
    EXPECT_EQ (arrived, std::vector<juce::String> { "b" });
}

// A long preview is handed on with only its first part decoded, from a little before where
// it will play, round its end; the rest is decoded while a processor already renders it for
// another tempo and transposition and an audio thread plays it. In the end it is the whole
// file, whatever the formats' readers did in slices, and so is the render.
TEST (PreviewLoading, LongPreviewsArePlayedWhileTheRestIsDecoded)
{
    test::LoopbackServer server;
    const auto audio = test::makeHits (2, 44100 * 12, 24, 44100.0);

    for (const auto* format : { "wav", "mp3" })
    {
        SCOPED_TRACE (format);
        const auto path = juce::String ("/long.") + format;
        const auto body = juce::String (format) == "wav" ? test::encodeWav (audio, 44100.0) : test::encodeMp3 (audio, 44100);
        server.answer (path.toStdString(), test::reply (200, body, "audio/mpeg"));

        previews::LoadRequest request;
        request.url = at (server, path);
        request.generation = 1;
        request.generationCounter = std::make_shared<std::atomic<int64_t>> (1);
        request.startProportion = 0.5;
        request.bpm = 120.0;
        request.isLoop = true;

        auto loaded = previews::preparePreview (request);
        ASSERT_NE (loaded.prepared.source, nullptr);
        ASSERT_NE (loaded.decodeRest, nullptr);
        const auto source = loaded.prepared.source;
        const auto length = source->audio.getNumSamples();
        const auto window = source->rendered.load (length);
        EXPECT_LT (window.count, length / 2);
        EXPECT_TRUE (window.containsRun (length / 2 - 2048, 4096, length));

        BridgeAudioProcessor processor;
        processor.prepareToPlay (44100.0, 256);
        processor.requestPreviewPitch (-3);
        ASSERT_TRUE (processor.installPreview (std::move (loaded.prepared)));
        processor.seekPreview (0.5);
        processor.playPreview();

        std::atomic<bool> playing { true };
        std::thread audioThread ([&]
        {
            juce::AudioBuffer<float> block (2, 256);
            juce::MidiBuffer midi;

            while (playing.load())
            {
                processor.processBlock (block, midi);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

        std::thread decoder (loaded.decodeRest);
        decoder.join();
        EXPECT_TRUE (source->rendered.isComplete());
        EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ! processor.isPreviewBuilding(); }, 60000));
        playing = false;
        audioThread.join();

        const auto whole = previews::decodePreview (juce::MemoryBlock (body.data(), body.size()), 120.0, true, false);
        ASSERT_NE (whole, nullptr);
        ASSERT_EQ (whole->audio.getNumSamples(), length);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; i += 7)
                ASSERT_EQ (source->audio.getSample (c, i), whole->audio.getSample (c, i)) << c << " " << i;

        EXPECT_TRUE (processor.getPlaybackClip()->rendered.isComplete());
        EXPECT_EQ (processor.appliedPitch.load(), -3);
    }
}

namespace
{
// A long preview's load, its first part decoded at its start, and the rest to decode.
struct LongLoad
{
    explicit LongLoad (const std::string& body)
    {
        server.answer ("/long.mp3", test::reply (200, body, "audio/mpeg"));
        request.url = at (server, "/long.mp3");
        request.generation = 1;
        request.generationCounter = std::make_shared<std::atomic<int64_t>> (1);
        request.bpm = 120.0;
        request.isLoop = true;
        loaded = previews::preparePreview (request);
        source = loaded.prepared.source;
    }

    bool isFinal (int frame) const
    {
        const auto length = source->audio.getNumSamples();
        return source->rendered.loadAll (length).contains (frame, length);
    }

    test::LoopbackServer server;
    previews::LoadRequest request;
    previews::LoadedPreview loaded;
    std::shared_ptr<const BridgeAudioProcessor::PreviewClip> source;
};

std::string longMp3()
{
    static const auto body = test::encodeMp3 (test::makeHits (2, 44100 * 40, 40, 44100.0), 44100);
    return body;
}
} // namespace

// A preview sought (or jumped by the host) into a part not decoded yet has that part decoded
// first, from a little before it; the rest follows, and the whole is the file.
TEST (PreviewLoading, ASeekIntoAnUndecodedPartIsDecodedFirst)
{
    LongLoad load (longMp3());
    ASSERT_NE (load.loaded.decodeRest, nullptr);
    const auto second = [] (double s) { return (int) (s * 44100.0); };
    ASSERT_TRUE (load.isFinal (second (1.0)));
    ASSERT_FALSE (load.isFinal (second (30.0)));

    load.source->rendered.want (second (30.0));
    std::thread decoder (load.loaded.decodeRest);

    // Which of the two places comes first: 30 s (wanted) or 10 s (next in the file's order).
    int firstFinal = 0;

    while (firstFinal == 0)
    {
        if (load.isFinal (second (30.0)))
            firstFinal = 30;
        else if (load.isFinal (second (10.0)))
            firstFinal = 10;
        else
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    decoder.join();
    EXPECT_EQ (firstFinal, 30);
    EXPECT_TRUE (load.isFinal (second (29.9))) << "from a little before";
    ASSERT_TRUE (load.source->rendered.isComplete());

    const auto body = longMp3();
    const auto whole = previews::decodePreview (juce::MemoryBlock (body.data(), body.size()), 120.0, true, false);
    ASSERT_NE (whole, nullptr);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < whole->audio.getNumSamples(); i += 5)
            ASSERT_EQ (load.source->audio.getSample (c, i), whole->audio.getSample (c, i)) << c << " " << i;
}

// A load superseded while its rest is decoded stops within a slice.
TEST (PreviewLoading, AGivenUpDecodeStopsWithinASlice)
{
    LongLoad load (longMp3());
    ASSERT_NE (load.loaded.decodeRest, nullptr);
    const auto length = load.source->audio.getNumSamples();
    const auto decoded = [&] { return load.source->rendered.load (length).count; };
    const auto firstPart = decoded();

    std::thread decoder (load.loaded.decodeRest);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return decoded() > firstPart; }));
    load.request.generationCounter->fetch_add (1);
    const auto atCancel = decoded();
    decoder.join();

    EXPECT_FALSE (load.source->rendered.isComplete());
    EXPECT_LE (decoded() - atCancel, (int) previews::FrameReader::sliceFrames);
}

// A sample that is not finite beyond the part decoded first cannot be refused any more: the
// rest of the preview from its slice on plays as silence.
TEST (PreviewLoading, ABrokenRestPlaysAsSilence)
{
    test::LoopbackServer server;
    auto audio = test::makeHits (2, 44100 * 4, 8, 44100.0);
    audio.setSample (0, 44100 * 3, std::numeric_limits<float>::quiet_NaN());
    server.answer ("/broken.wav", test::reply (200, test::encodeWav (audio, 44100.0, 32), "audio/wav"));

    previews::LoadRequest request;
    request.url = at (server, "/broken.wav");
    request.generation = 1;
    request.generationCounter = std::make_shared<std::atomic<int64_t>> (1);

    auto loaded = previews::preparePreview (request);
    ASSERT_NE (loaded.prepared.source, nullptr);
    ASSERT_NE (loaded.decodeRest, nullptr);
    const auto source = loaded.prepared.source;
    loaded.decodeRest();
    ASSERT_TRUE (source->rendered.isComplete());

    const auto& decoded = source->audio;
    const auto brokenSlice = (44100 * 3 / 65536) * 65536;

    for (int i = 0; i < decoded.getNumSamples(); ++i)
    {
        ASSERT_TRUE (std::isfinite (decoded.getSample (0, i))) << i;

        if (i < brokenSlice)
            ASSERT_EQ (decoded.getSample (1, i), audio.getSample (1, i)) << i;
        else
            ASSERT_EQ (decoded.getSample (1, i), 0.0f) << i;
    }
}

// A float preview that goes above full scale after its quiet start keeps its level all
// through: decoded a slice at a time, nothing is turned down from where it goes over (a
// step), so it plays as the same preview decoded whole; the processor keeps the mix within
// full scale.
TEST (PreviewLoading, ALoudRestKeepsTheLevelOfTheWhole)
{
    test::LoopbackServer server;
    constexpr int length = 44100 * 6, loudFrom = 44100 * 3;
    juce::AudioBuffer<float> audio (2, length);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            audio.setSample (c, i, (i < loudFrom ? 0.5f : 4.0f) * std::sin (0.01f * (float) i + (float) c));

    const auto body = test::encodeWav (audio, 44100.0, 32);
    server.answer ("/loud.wav", test::reply (200, body, "audio/wav"));

    previews::LoadRequest request;
    request.url = at (server, "/loud.wav");
    request.generation = 1;
    request.generationCounter = std::make_shared<std::atomic<int64_t>> (1);

    auto loaded = previews::preparePreview (request);
    ASSERT_NE (loaded.decodeRest, nullptr);
    const auto source = loaded.prepared.source;
    loaded.decodeRest();
    ASSERT_TRUE (source->rendered.isComplete());

    const auto whole = previews::decodePreview (juce::MemoryBlock (body.data(), body.size()), 0.0, false, false);
    ASSERT_NE (whole, nullptr);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (source->audio.getSample (c, i), whole->audio.getSample (c, i)) << c << " " << i;

    EXPECT_NEAR (source->audio.getMagnitude (0, length), 4.0f, 1.0e-3f);
}

// A body cut short keeps its header's claim of the whole length. The clip a preview plays
// while it is decoded is sized before its audio is read, so it is never sized by a claim:
// such a body (here a compressed one) is decoded whole, as far as it goes.
TEST (PreviewLoading, ClipsAreNeverSizedByAClaimAlone)
{
    test::LoopbackServer server;
    constexpr int claimed = 44100 * 20;
    const auto audio = test::makeHits (2, claimed, 40, 44100.0);

    for (const auto* format : { "wav", "flac" })
    {
        SCOPED_TRACE (format);
        const auto whole = juce::String (format) == "wav" ? test::encodeWav (audio, 44100.0) : test::encodeFlac (audio, 44100.0);
        const auto path = juce::String ("/cut.") + format;
        server.answer (path.toStdString(), test::reply (200, whole.substr (0, whole.size() * 3 / 10), "audio/wav"));

        previews::LoadRequest request;
        request.url = at (server, path);
        request.generation = 1;
        request.generationCounter = std::make_shared<std::atomic<int64_t>> (1);

        // Played as far as it goes, or refused as broken; never the length it claims.
        auto loaded = previews::preparePreview (request);

        if (loaded.decodeRest != nullptr)
            loaded.decodeRest();

        if (loaded.prepared.source != nullptr)
        {
            EXPECT_LT (loaded.prepared.source->audio.getNumSamples(), claimed / 2);
            EXPECT_TRUE (loaded.prepared.source->rendered.isComplete());
        }
    }
}

} // namespace
} // namespace tovarine

namespace tovarine
{

// A window drops the previews it prepared ahead on the message thread (new results, or the
// window closing): their clips are freed elsewhere.
TEST (PreviewLoading, PreparedPreviewsDroppedByAWindowAreFreedElsewhere)
{
    std::atomic<bool> freed { false }, onMessageThread { false };
    auto* clip = new BridgeAudioProcessor::PreviewClip();
    clip->audio.setSize (2, 44100);
    clip->audio.clear();
    std::shared_ptr<const BridgeAudioProcessor::PreviewClip> tracked (clip, [&] (const BridgeAudioProcessor::PreviewClip* c)
    {
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        freed = true;
        delete c;
    });

    auto cache = std::make_shared<PreparedPreviewCache>();
    cache->store (juce::URL ("https://example.com/a.wav"), 120.0, 0, { tracked, tracked, 120.0, 0 });
    tracked.reset();
    cache.reset();

    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return freed.load(); }));
    EXPECT_FALSE (onMessageThread.load());
}

} // namespace tovarine
