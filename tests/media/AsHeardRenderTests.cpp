// Rendering a downloaded sample as heard: tempo, bars, transposition, the file and its reuse.
#include "media/AsHeardRender.h"
#include "window/AsHeardRenders.h"
#include "service/ApiClient.h"

#include "TestSupport.h"
#include "engine/PreviewTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace tovarine
{
namespace
{

// The sample rate of every clip written here. It also sets the 20 ms window in hitsNearBeats (882
// frames) and is the rate the renders must keep.
constexpr double rate = 44100.0;

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    // JUCE's FileOutputStream keeps an existing file's contents and writes from its end, so the
    // old file is removed first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned) audio.getNumChannels(), bits, {}, 0));

    if (writer == nullptr)
        return false;

    // The writer now owns the stream. If createWriterFor had returned null, the unique_ptr would
    // still delete the stream on return.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

struct WavFile
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    int bits = 0;
};

WavFile readWav (const juce::File& file)
{
    WavFile result;
    juce::WavAudioFormat wav;
    // With its last argument true, the reader deletes the stream if the file cannot be opened. The
    // result then keeps an empty buffer, with sampleRate and bits at zero.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader != nullptr)
    {
        result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
        result.sampleRate = reader->sampleRate;
        result.bits = (int) reader->bitsPerSample;
    }

    return result;
}

// Where the left channel first reaches a third of its peak within 20 ms of each beat
// (`beatFrames` apart), or -1 for a beat without a hit; and whether anything that loud
// sounds away from the beats.
struct Hits
{
    std::vector<int> atBeats;
    bool elsewhere = false;
};

Hits hitsNearBeats (const juce::AudioBuffer<float>& audio, int beatFrames)
{
    const auto* data = audio.getReadPointer (0);
    // The threshold is a third of the left channel's peak over the whole file, so it scales with
    // the render's level.
    const auto threshold = audio.getMagnitude (0, 0, audio.getNumSamples()) / 3.0f;
    const auto window = (int) (0.02 * rate);
    Hits hits;

    // Adds one entry per beat start that lies inside the audio. For example, 211680 frames with
    // beatFrames 26460 give beats 0 to 7, since beat 8 would start at 211680.
    for (int beat = 0; beat * beatFrames < audio.getNumSamples(); ++beat)
    {
        hits.atBeats.push_back (-1);

        // Scans from 882 frames before the beat to 882 after, clipped to the buffer, and keeps the
        // first frame at or above the threshold. Beat 0's window starts at frame 0.
        for (int i = juce::jmax (0, beat * beatFrames - window); i < juce::jmin (audio.getNumSamples(), beat * beatFrames + window); ++i)
        {
            if (std::abs (data[i]) >= threshold)
            {
                hits.atBeats.back() = i;
                break;
            }
        }
    }

    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        // Measures the distance to the nearest beat multiple. With beatFrames 26460, frame 13000
        // rounds to beat 0 and lies 13000 away, so a loud sample there sets elsewhere. Frames in
        // the last 882 before a 211680-frame end round to 211680 and count as near a beat.
        const auto fromBeat = std::abs (i - (int) std::lround ((double) i / beatFrames) * beatFrames);
        hits.elsewhere = hits.elsewhere || (fromBeat > window && std::abs (data[i]) >= threshold);
    }

    return hits;
}

class AsHeardRenderTest : public ::testing::Test
{
protected:
    // Constructed before original, whose initialiser calls downloadFolder.
    test::ScopedTemporaryHome home;
    juce::File original = ApiClient::downloadFolder().getChildFile ("12-groove-loop.wav");

    // Two bars at 120 BPM: clicks on every beat on the left, a steady 440 Hz on the right.
    AsHeardRequest writeLoop()
    {
        // 176400 frames at 44.1 kHz are 4 s, or eight beats at 120 BPM. The left channel's click
        // repeats every 22050 frames, which is one beat.
        const auto loop = test::makeClip (2, 176400, rate, 120.0, test::Kind::loop, [] (int channel, int i)
        {
            if (channel == 1)
                return (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate));

            const auto at = i % 22050;
            // A 220-frame burst (about 5 ms) of a decaying sine at the start of each beat, with
            // silence in between.
            return at < 220 ? (float) (0.8 * std::sin (at * 0.35) * std::exp (-at / 60.0)) : 0.0f;
        });

        EXPECT_TRUE (ApiClient::downloadFolder().createDirectory().wasOk());
        // Written at 16 bits, while the render test expects 24 bits back.
        EXPECT_TRUE (writeWav (original, loop->audio, rate, 16));

        AsHeardRequest request;
        request.soundId = 12;
        request.title = "Groove Loop";
        request.isLoop = true;
        // From 120 to 100 BPM and three semitones up, the case whose file name and lengths the
        // tests check.
        request.bpm = 120.0;
        request.original = original;
        request.hostTempo = 100.0;
        request.semitones = 3;
        return request;
    }
};

TEST (AsHeardLengths, LoopsBecomeWholeBarsAtTheHostTempo)
{
    // Each row gives a sample length and the expected stretched and delivered lengths. Stretching
    // scales by the catalogue tempo over the host tempo: 176400 × 120/100 = 211680. Delivered
    // lengths are whole bars at the host tempo, with one bar at 100 BPM being 105840 frames. So
    // 238140 (2.25 bars) and 192000 (1.81 bars) both become two bars, 211680, while one beat,
    // 26460, stays as stretched. A zero host or catalogue tempo leaves the length untouched.
    const struct
    {
        const char* what;
        juce::int64 frames;
        double bpm, host;
        juce::int64 stretched, delivered;
    } cases[] = {
        { "two bars, 120 to 100", 176400, 120.0, 100.0, 211680, 211680 },
        { "two bars, 120 to 140", 176400, 120.0, 140.0, 151200, 151200 },
        { "a tempo the catalogue rounded", 174943, 121.0, 100.0, 211680, 211680 },
        { "two bars and a tail", 198450, 120.0, 100.0, 238140, 211680 },
        { "just short of two bars", 160000, 120.0, 100.0, 192000, 211680 },
        { "one beat", 22050, 120.0, 100.0, 26460, 26460 },
        { "not stretched", 176400, 120.0, 0.0, 176400, 176400 },
        { "no catalogue tempo", 176400, 0.0, 100.0, 176400, 176400 },
    };

    for (const auto& c : cases)
    {
        const auto lengths = asHeardLengths (c.frames, rate, c.bpm, c.host);
        EXPECT_EQ (lengths.stretched, c.stretched) << c.what;
        EXPECT_EQ (lengths.delivered, c.delivered) << c.what;
    }
}

TEST (AsHeardPlan, OnlyWhatThePreviewAppliesIsRendered)
{
    test::ScopedTemporaryHome home;
    AsHeardRequest loop;
    loop.soundId = 12;
    loop.title = "Groove";
    loop.isLoop = true;
    loop.bpm = 120.0;

    // Each row gives the request's loop flag, host tempo and semitones, and what the plan must
    // say. Host tempi are compared to a hundredth: 99.996 becomes 100, and 120.0004 matches the
    // loop's own 120 and changes nothing. A one-shot keeps tempo 0, and a shift of 40 is held to
    // 12. The file name carries the tempo only when synced and the shift only when it is non-zero.
    const struct
    {
        const char* what;
        bool isLoop;
        double host;
        int semitones;
        bool changes;
        double tempo;
        int pitch;
        const char* name;
    } cases[] = {
        { "stretched and transposed", true, 100.0, 3, true, 100.0, 3, "12-Groove (100 BPM, +3).wav" },
        { "tempo to a hundredth", true, 99.996, 0, true, 100.0, 0, "12-Groove (100 BPM).wav" },
        { "its own tempo, untransposed", true, 120.0004, 0, false, 120.0, 0, "12-Groove (120 BPM).wav" },
        { "its own tempo, transposed", true, 120.0, -2, true, 120.0, -2, "12-Groove (120 BPM, -2).wav" },
        { "sync off", true, 0.0, 5, true, 0.0, 5, "12-Groove (+5).wav" },
        { "a one-shot is never stretched", false, 100.0, 0, false, 0.0, 0, "12-Groove.wav" },
        { "transposition within an octave", false, 100.0, 40, true, 0.0, 12, "12-Groove (+12).wav" },
    };

    for (const auto& c : cases)
    {
        // Each row starts from a fresh copy of the base request, so no row's settings leak into
        // the next.
        auto request = loop;
        request.isLoop = c.isLoop;
        request.hostTempo = c.host;
        request.semitones = c.semitones;
        const auto plan = planAsHeard (request);
        EXPECT_EQ (plan.changesSound, c.changes) << c.what;
        EXPECT_DOUBLE_EQ (plan.hostTempo, c.tempo) << c.what;
        EXPECT_EQ (plan.semitones, c.pitch) << c.what;
        EXPECT_EQ (plan.target.getFileName(), c.name) << c.what;
    }
}

TEST_F (AsHeardRenderTest, ALoopIsRenderedAtTheHostTempoAndPitchIntoItsOwnFile)
{
    const auto request = writeLoop();
    const auto originalBytes = bytesOf (original);
    double last = -1.0;
    int reports = 0;

    // The callback checks that progress never goes backwards; last and reports are read after the
    // render.
    const auto result = renderAsHeard (request, [&] (double p)
    {
        EXPECT_GE (p, last);
        last = p;
        ++reports;
    });

    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_EQ (result.file, ApiClient::renderFolder().getChildFile ("12-Groove Loop (100 BPM, +3).wav"));
    EXPECT_DOUBLE_EQ (last, 1.0);
    // Many reports show progress arriving during the stretch, not only at the start and the end.
    EXPECT_GT (reports, 10) << "progress while the stretcher works";
    EXPECT_EQ (bytesOf (original), originalBytes) << "the original stays as it was";
    EXPECT_EQ (ApiClient::localSampleFile (12), original);
    // ".*" matches only names that start with a dot, so the finished render is not counted.
    EXPECT_EQ (ApiClient::renderFolder().findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << "no partial file left";

    const auto wav = readWav (result.file);
    // 24 bits, although the original was written at 16.
    EXPECT_EQ (wav.bits, 24);
    EXPECT_DOUBLE_EQ (wav.sampleRate, rate);
    ASSERT_EQ (wav.audio.getNumChannels(), 2);
    EXPECT_EQ (wav.audio.getNumSamples(), 211680) << "two bars at 100 BPM";
    EXPECT_LE (wav.audio.getMagnitude (0, wav.audio.getNumSamples()), 1.0f);

    // A click on each beat at 100 BPM (26,460 frames apart), within 4 ms, and none elsewhere.
    // The stretcher brings clicks a little over 3 ms early at worst (transposed, the click's
    // shape reaches the level measured here sooner); the first one's start then plays at the
    // loop's end, just before it comes round again, as in the preview.
    const auto hits = hitsNearBeats (wav.audio, 26460);
    // 211680 frames at 26460 per beat give exactly eight beat windows.
    ASSERT_EQ (hits.atBeats.size(), 8u);
    EXPECT_FALSE (hits.elsewhere);

    // Beat 0 is checked separately below. The tolerance is 0.004 × 44100 = 176.4 frames.
    for (size_t beat = 1; beat < hits.atBeats.size(); ++beat)
        EXPECT_NEAR (hits.atBeats[beat], (double) beat * 26460.0, 0.004 * rate) << "beat " << beat;

    // 441 frames are 10 ms at each end. Summing both ends accepts a first click split between the
    // loop's end and its start.
    EXPECT_GT (wav.audio.getMagnitude (0, 0, 441) + wav.audio.getMagnitude (0, wav.audio.getNumSamples() - 441, 441), 0.2f)
        << "the first beat's click";

    // The tone three semitones up.
    juce::AudioBuffer<float> right (1, wav.audio.getNumSamples());
    right.copyFrom (0, 0, wav.audio, 1, 0, wav.audio.getNumSamples());
    // 440 × 2^(3/12) is about 523.25 Hz, allowed 1.5 Hz either way.
    EXPECT_NEAR (test::estimateFrequency (right, rate), 440.0 * std::pow (2.0, 3.0 / 12.0), 1.5);
}

TEST_F (AsHeardRenderTest, ARenderIsMadeOnceAndMadeAgainForANewerOriginal)
{
    const auto request = writeLoop();
    const auto first = renderAsHeard (request);
    ASSERT_TRUE (first.ok) << first.error;

    // Back-dates the render to a minute ago and the original to two minutes ago, so the render is
    // newer than its original.
    const auto madeAt = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (1);
    ASSERT_TRUE (first.file.setLastModificationTime (madeAt));
    ASSERT_TRUE (original.setLastModificationTime (madeAt - juce::RelativeTime::minutes (1)));

    std::vector<double> progress;
    const auto again = renderAsHeard (request, [&] (double p) { progress.push_back (p); });
    ASSERT_TRUE (again.ok);
    EXPECT_EQ (again.file, first.file);
    // A reused file reports progress once, straight at 1.0.
    EXPECT_EQ (progress, std::vector<double> { 1.0 }) << "reused, not rendered";
    // The render keeps its back-dated time, more than 30 seconds past, so nothing rewrote it.
    EXPECT_LT (first.file.getLastModificationTime(), juce::Time::getCurrentTime() - juce::RelativeTime::seconds (30))
        << "not written again";

    // The original saved again since: rendered anew.
    ASSERT_TRUE (original.setLastModificationTime (juce::Time::getCurrentTime()));
    // The original is now newer than the render, so a new render must be written after madeAt.
    const auto renewed = renderAsHeard (request);
    ASSERT_TRUE (renewed.ok);
    EXPECT_GT (renewed.file.getLastModificationTime(), madeAt);

    // What is heard is the original itself: it is what a drag delivers.
    auto plain = request;
    plain.hostTempo = 120.0;
    plain.semitones = 0;
    // At the loop's own 120 BPM with no shift, nothing changes the sound, so the result is the
    // downloaded file.
    const auto same = renderAsHeard (plain);
    ASSERT_TRUE (same.ok);
    EXPECT_EQ (same.file, original);
}

TEST_F (AsHeardRenderTest, FailuresAndStopsLeaveNoFile)
{
    auto request = writeLoop();

    int asked = 0;
    // The stop callback returns true from its sixth call on, and the result must then report
    // failure.
    const auto stopped = renderAsHeard (request, {}, [&] { return ++asked > 5; });
    EXPECT_FALSE (stopped.ok);

    // The file keeps a RIFF-like start but cannot be decoded.
    ASSERT_TRUE (original.replaceWithText ("RIFF....WAVEfmt but nothing an audio decoder takes"));
    const auto unreadable = renderAsHeard (request);
    EXPECT_FALSE (unreadable.ok);
    EXPECT_EQ (unreadable.error, "The downloaded file of Groove Loop could not be read.");

    original.deleteFile();
    const auto missing = renderAsHeard (request);
    EXPECT_FALSE (missing.ok);
    EXPECT_EQ (missing.error, "The downloaded file of Groove Loop is gone. Download it again to drag it.");

    // "*" counts every file, so neither the stopped render nor the failed ones may leave anything
    // behind.
    EXPECT_EQ (ApiClient::renderFolder().findChildFiles (juce::File::findFiles, false, "*").size(), 0);
}

TEST_F (AsHeardRenderTest, ALoudOriginalStaysWithinFullScale)
{
    // A 32-bit float file whose peaks reach 1.6.
    const auto loud = test::makeClip (1, 88200, rate, 120.0, test::Kind::loop, [] (int, int i)
    {
        return (float) (1.6 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * i / rate));
    });
    // 88200 frames at 44.1 kHz are two seconds, which is one bar at 120 BPM.
    ASSERT_TRUE (ApiClient::downloadFolder().createDirectory().wasOk());
    // 32 bits, so the 1.6 peaks are stored as float values above full scale.
    ASSERT_TRUE (writeWav (original, loud->audio, rate, 32));

    AsHeardRequest request;
    request.soundId = 12;
    request.title = "Loud";
    request.isLoop = true;
    request.bpm = 120.0;
    request.original = original;
    request.hostTempo = 90.0;
    request.semitones = 7;

    const auto result = renderAsHeard (request);
    ASSERT_TRUE (result.ok) << result.error;
    const auto wav = readWav (result.file);
    EXPECT_EQ (wav.audio.getNumChannels(), 1);
    // One bar at 90 BPM is 4 × 60 / 90 × 44100 = 117600 frames.
    EXPECT_EQ (wav.audio.getNumSamples(), (int) std::llround (4.0 * 60.0 / 90.0 * rate));
    EXPECT_LE (wav.audio.getMagnitude (0, wav.audio.getNumSamples()), 1.0f);
    // The peak must end between 0.9 and full scale: not left at 1.6, and not turned well down.
    EXPECT_GT (wav.audio.getMagnitude (0, wav.audio.getNumSamples()), 0.9f);
}

// A window's renders: one job for the same file however often a drag asks, a finished
// file taken as it is by the next window, one made ahead given up for a newer one, and a
// drop still waiting when the window goes delivers the original.
TEST_F (AsHeardRenderTest, AWindowRendersEachFileOnceAndGivesUpWhatIsNoLongerWanted)
{
    auto request = writeLoop();
    int finishedCalls = 0;
    {
        BackgroundJobs jobs;
        AsHeardRenders renders (jobs);
        // Counts calls so the test can show that one finished render is reported only once.
        renders.onFinished = [&] (AsHeardRenders::Render&) { ++finishedCalls; };

        // While this render's job runs, its drop file is not ready.
        const auto render = renders.obtain (request, true);
        ASSERT_NE (render, nullptr);
        EXPECT_FALSE (render->dropFile().ready) << "a drop waits while it renders";
        // Asking again with the same request returns the same shared render instead of starting a
        // second job.
        EXPECT_EQ (renders.obtain (request, true), render);
        EXPECT_EQ (renders.running(), render);
        // Waits up to 60 s on the message loop for the background job to finish.
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return render->finished; }, 60000));
        ASSERT_TRUE (render->result.ok) << render->result.error;
        EXPECT_EQ (render->dropFile().file, ApiClient::renderFolder().getChildFile ("12-Groove Loop (100 BPM, +3).wav"));
        EXPECT_EQ (finishedCalls, 1);
        EXPECT_EQ (renders.running(), nullptr);

        // What is heard is the download itself: nothing to render.
        auto plain = request;
        plain.hostTempo = 120.0;
        plain.semitones = 0;
        // No render object is made when the sound would not change.
        EXPECT_EQ (renders.obtain (plain, true), nullptr);
    }

    {
        BackgroundJobs jobs;
        AsHeardRenders renders (jobs);
        // The first block's file is still on disk, so this render counts as finished at once, with
        // a ready drop file.
        const auto again = renders.obtain (request, false);
        ASSERT_NE (again, nullptr);
        EXPECT_TRUE (again->finished) << "the file on disk is taken as it is";
        EXPECT_TRUE (again->dropFile().ready);

        // Asked ahead at +5, then at +7 before +5 is done: +5 is given up.
        request.semitones = 5;
        const auto five = renders.obtain (request, false);
        request.semitones = 7;
        const auto seven = renders.obtain (request, false);
        // Asking for +7 gives up the unfinished +5, and both still reach finished, as checked
        // below.
        EXPECT_TRUE (five->givenUp);
        EXPECT_FALSE (seven->givenUp);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return five->finished && seven->finished; }, 60000));
        EXPECT_TRUE (seven->result.ok) << seven->result.error;
    }

    // The window goes while a drag waits: the drop gets the original.
    std::shared_ptr<AsHeardRenders::Render> orphan;
    {
        BackgroundJobs jobs;
        AsHeardRenders renders (jobs);
        request.semitones = -4;
        // The shared pointer keeps the render alive after its window object and job list are
        // destroyed at the end of this block.
        orphan = renders.obtain (request, true);
        ASSERT_NE (orphan, nullptr);
    }
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return orphan->finished; }, 60000));
    EXPECT_EQ (orphan->dropFile().file, original);
    // Waits until no background job is counted as running, so the test ends with nothing still
    // working.
    EXPECT_TRUE (test::runMessageLoopUntil ([] { return BackgroundJobs::running() == 0; }, 20000));
}

} // namespace
} // namespace tovarine
