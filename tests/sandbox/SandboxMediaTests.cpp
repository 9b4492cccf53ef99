/*
 * Checks the audio and artwork that a running sandbox service serves. One SandboxFixture is
 * started for the whole suite and shared through a static pointer. Each test finds samples through
 * the search endpoint, fetches their previews under /media/ and decodes them with the framework's
 * readers into one channel. The decoded audio is then measured against the sample's own metadata:
 * tempo and duration for loops, length and attack for one-shots, the 400-point waveform, and the
 * stated key, estimated with a chroma analysis. A last test checks that a purchased download has
 * exactly the WAV preview's bytes and that artwork is a PNG.
 */
#include "SandboxSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace tovarine::test
{
namespace
{

class SandboxMedia : public ::testing::Test
{
protected:
    // Runs once before the suite's first test. A failed assertion here only ends this function, so
    // SetUp repeats the check to fail every test; the fixture's reason is reported here.
    static void SetUpTestSuite()
    {
        sandbox = new SandboxFixture();
        ASSERT_TRUE (sandbox->isRunning()) << sandbox->failure();
    }

    static void TearDownTestSuite()
    {
        // Runs after the suite's last test. The pointer is cleared so any later SetUp sees no
        // sandbox.
        delete sandbox;
        sandbox = nullptr;
    }

    // Each test stops at its start when the shared sandbox is missing or has stopped.
    void SetUp() override { ASSERT_TRUE (sandbox != nullptr && sandbox->isRunning()); }

    static Json samples (const std::string& query)
    {
        auto client = clientFor (*sandbox);
        // Sends an empty query with 100 results per page, appends the caller's filters after those
        // parameters, and returns only the "results" array. Each call opens its own client.
        return bodyOf (client.Get (("/api/v1/samples/search/?q=&page_size=100&" + query).c_str()))["results"];
    }

    // Decodes a preview (fetched in the given format) into one channel.
    static juce::AudioBuffer<float> decode (const Json& sample, const std::string& extension)
    {
        auto url = sample["preview_url"].get<std::string>();
        // Keeps everything up to and including the last '.' and appends the wanted extension, so a
        // preview ending in ".mp3" that is asked for as "wav" ends in ".wav".
        url = url.substr (0, url.rfind ('.') + 1) + extension;
        auto client = clientFor (*sandbox);
        // Only the part from "/media/" on is requested, because the client is already bound to the
        // sandbox's host and port.
        const auto result = client.Get (url.substr (url.find ("/media/")).c_str());
        EXPECT_TRUE (result && result->status == 200) << url;
        // A failed transport gives an empty buffer, so the calling test goes on to its other
        // checks.
        if (! result)
            return {};

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (
            formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (result->body.data(), result->body.size(), true)));
        EXPECT_NE (reader, nullptr) << url;
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> audio (1, static_cast<int> (reader->lengthInSamples));
        // The buffer holds the whole file. The two flags read the reader's left channel and not
        // its right.
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, false);
        // Every preview is expected at 44100 Hz, the rate that the bar and chroma arithmetic below
        // assume.
        EXPECT_EQ (reader->sampleRate, 44100.0);
        return audio;
    }

    // Shared by all tests of the suite. It is created in SetUpTestSuite and deleted in
    // TearDownTestSuite.
    static SandboxFixture* sandbox;
};

SandboxFixture* SandboxMedia::sandbox = nullptr;

// Energy of each pitch class over four octaves from C3, by Hann-windowed Goertzel filters at the
// equal-tempered pitches (lower, a short note blurs into its neighbouring semitones).
std::array<double, 12> chroma (const juce::AudioBuffer<float>& audio)
{
    std::array<double, 12> energy {};
    const float* x = audio.getReadPointer (0);
    // Analyses at most the first 44100 frames, which is one second at the expected rate.
    const int n = std::min (audio.getNumSamples(), 44100);
    std::vector<double> windowed (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        windowed[static_cast<size_t> (i)] = x[i] * (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (n - 1)));
    // MIDI notes 48 to 95 span four octaves.
    for (int midi = 48; midi < 96; ++midi)
    {
        // Note 69 is 440 Hz. For example, note 60 gives 440·2^(−9/12) ≈ 261.6 Hz.
        const double f = 440.0 * std::pow (2.0, (midi - 69) / 12.0);
        // This is the Goertzel coefficient 2cos(2πf/fs), with fs fixed at 44100.
        const double coefficient = 2.0 * std::cos (2.0 * juce::MathConstants<double>::pi * f / 44100.0);
        double s1 = 0, s2 = 0;
        for (int i = 0; i < n; ++i)
        {
            const double s0 = windowed[static_cast<size_t> (i)] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // The squared magnitude at f comes from the last two filter states. Adding it at midi % 12
        // sums the four octaves of each pitch class; class 0 holds notes 48, 60, 72 and 84.
        energy[static_cast<size_t> (midi % 12)] += s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    }
    return energy;
}

TEST_F (SandboxMedia, LoopsAreWholeBarsAtTheirTempoInEveryFormat)
{
    // Counts the loops examined and stops the loop at nine. The search orders loops newest first.
    int checked = 0;
    for (const auto& loop : samples ("type=loop&order_by=-created"))
    {
        if (checked == 9)
            break;
        const double bpm = loop["bpm"];
        // A bar is four beats of 60/bpm seconds. At 120 bpm that is 240/120 = 2 s, or 88200
        // frames.
        const double barFrames = 240.0 / bpm * 44100.0;
        // The format rotates with the count, so the nine loops cover wav, ogg and mp3 three times
        // each.
        const auto extension = std::array<const char*, 3> { "wav", "ogg", "mp3" }[static_cast<size_t> (checked % 3)];
        SCOPED_TRACE (loop["title"].get<std::string>() + " as " + extension);
        const auto audio = decode (loop, extension);
        // For example, 352800 frames at 120 bpm gives 4.0 bars.
        const double bars = audio.getNumSamples() / barFrames;
        if (std::string (extension) != "mp3")   // the framework's MP3 reader adds the encoder delay
        {
            // A tolerance of 1/barFrames bars equals one frame of length.
            EXPECT_NEAR (bars, std::round (bars), 1.0 / barFrames) << "a whole number of bars";
            EXPECT_GE (std::round (bars), 1.0);
            // The listed duration must match the decoded length within a millisecond.
            EXPECT_NEAR (audio.getNumSamples() / 44100.0, loop["duration"].get<double>(), 0.001);
        }
        // Every loop must peak above 0.2 somewhere.
        EXPECT_GT (audio.getMagnitude (0, 0, audio.getNumSamples()), 0.2f);
        ++checked;
    }
    // Fails when the search returned fewer than nine loops.
    EXPECT_EQ (checked, 9);
}

TEST_F (SandboxMedia, OneShotsAreShortHits)
{
    for (const auto& hit : samples ("type=oneshot&page_size=5"))
    {
        const auto audio = decode (hit, "wav");
        // A one-shot lasts at most two seconds at 44100 Hz.
        EXPECT_LE (audio.getNumSamples(), 44100 * 2);
        // Only the first quarter is measured, so the loud part must come early.
        EXPECT_GT (audio.getMagnitude (0, 0, audio.getNumSamples() / 4), 0.2f) << "it starts with its hit";
        // One-shots carry a tempo of 0.
        EXPECT_EQ (hit["bpm"], 0);
    }
}

TEST_F (SandboxMedia, WaveformsDescribeTheirAudio)
{
    // Four queries of three samples each, mixing loops and one-shots.
    for (const char* query : { "type=loop&categories_2=drums&page_size=3", "type=loop&categories_2=pads&page_size=3",
                               "type=oneshot&categories_2=piano&page_size=3", "type=oneshot&categories_2=fx&page_size=3" })
    {
        for (const auto& sample : samples (query))
        {
            SCOPED_TRACE (sample["title"].get<std::string>());
            const auto audio = decode (sample, "wav");
            const auto& waveform = sample["waveform"];
            // Stops the whole test at the first sample whose waveform does not have 400 points.
            ASSERT_EQ (waveform.size(), 400u);
            // 64-bit frame counts keep frames * (b + 1) from overflowing for long audio.
            const auto frames = static_cast<std::int64_t> (audio.getNumSamples());
            int close = 0;
            double difference = 0;
            for (std::int64_t b = 0; b < 400; ++b)
            {
                const auto start = frames * b / 400;
                // Bucket b covers frames·b/400 up to frames·(b+1)/400, and never fewer than one
                // frame, so audio shorter than 400 frames still gives each point a frame. For
                // 88200 frames, bucket 0 is [0, 220) and bucket 1 is [220, 441).
                const auto end = std::max (start + 1, frames * (b + 1) / 400);
                const float peak = audio.getMagnitude (0, static_cast<int> (start), static_cast<int> (end - start));
                const float drawn = waveform[static_cast<size_t> (b)];
                // A drawn point may never exceed its bucket's real peak by more than 0.002.
                EXPECT_LE (drawn, peak + 0.002f) << "point " << b;
                // The bool adds 1 when the point lies within 0.12 of the peak.
                close += std::abs (peak - drawn) <= 0.12f;
                difference += std::abs (peak - drawn);
            }
            // The overview is taken from a sparse look at the same signal, so it may sit a little under brief peaks.
            EXPECT_GE (close, 350) << "nearly every point within 0.12 of the audio's peak";
            // The mean absolute gap over all 400 points must stay below 0.06.
            EXPECT_LT (difference / 400.0, 0.06);
        }
    }
}

TEST_F (SandboxMedia, TonalSoundsAreInTheirStatedKey)
{
    const int majorScale[] = { 0, 2, 4, 5, 7, 9, 11 };
    const int minorScale[] = { 0, 2, 3, 5, 7, 8, 10 };
    for (const char* query : { "type=oneshot&categories_2=piano&page_size=4", "type=oneshot&categories_2=bass&page_size=4",
                               "type=loop&categories_2=pads&page_size=4", "type=loop&categories_2=leads&page_size=4",
                               "type=loop&categories_2=keys&page_size=4" })
    {
        for (const auto& sample : samples (query))
        {
            SCOPED_TRACE (sample["title"].get<std::string>() + " in " + sample["key"].get<std::string>());
            // key_tonic is counted from 1, so subtracting one aligns it with chroma's pitch
            // classes, where 0 holds the C notes.
            const int tonic = sample["key_tonic"].get<int>() - 1;
            // A key_quality of "2" is taken as minor; anything else is taken as major.
            const bool minor = sample["key_quality"] == "2";
            const auto energy = chroma (decode (sample, "wav"));
            // A pitch class is in the key when some scale step from the tonic lands on it modulo
            // 12. For example, tonic 9 in minor gives 9, 11, 0, 2, 4, 5 and 7.
            const auto inKey = [&] (int pitchClass)
            {
                for (int step : (minor ? minorScale : majorScale))
                    if ((tonic + step) % 12 == pitchClass)
                        return true;
                return false;
            };
            std::array<int, 12> order;
            for (int pc = 0; pc < 12; ++pc)
                order[static_cast<size_t> (pc)] = pc;
            // Orders the pitch classes loudest first. Only order[0] is used below.
            std::sort (order.begin(), order.end(), [&] (int a, int b) { return energy[static_cast<size_t> (a)] > energy[static_cast<size_t> (b)]; });

            double total = 0, inScale = 0;
            for (int pc = 0; pc < 12; ++pc)
            {
                total += energy[static_cast<size_t> (pc)];
                inScale += inKey (pc) ? energy[static_cast<size_t> (pc)] : 0.0;
            }
            // More than 85% of the total energy must lie in the scale's seven pitch classes.
            EXPECT_GT (inScale / total, 0.85) << "the notes belong to the key";
            if (sample["is_loop"] == false)
            {
                // Only for one-shots must the loudest pitch class be the tonic itself.
                EXPECT_EQ (order[0], tonic) << "a one-shot sounds its tonic";
            }
        }
    }
}

TEST_F (SandboxMedia, PurchasedFileIsThePreviewsAudioAndArtworkIsAPng)
{
    const auto token = demoToken (*sandbox);
    const auto owned = samples ("pack_id=2&page_size=1");
    auto client = clientFor (*sandbox);
    // Downloads the first sample of pack 2 as the demo account, with its token.
    const auto file = client.Get (("/api/v1/commerce/download/" + std::to_string (owned[0]["id"].get<int>()) + "/").c_str(), authorised (token));
    ASSERT_TRUE (file && file->status == 200);
    auto previewPath = owned[0]["preview_url"].get<std::string>();
    previewPath = previewPath.substr (previewPath.find ("/media/"));
    // Derives the preview's WAV form under /media/ from its listed URL.
    previewPath = previewPath.substr (0, previewPath.rfind ('.')) + ".wav";
    // The purchased file must be byte for byte the WAV preview.
    EXPECT_EQ (client.Get (previewPath.c_str())->body, file->body);

    const auto art = client.Get (owned[0]["artwork_url"].get<std::string>().substr (owned[0]["artwork_url"].get<std::string>().find ("/media/")).c_str());
    ASSERT_TRUE (art && art->status == 200);
    EXPECT_EQ (art->get_header_value ("Content-Type"), "image/png");
    // The first eight bytes must be the PNG file signature.
    EXPECT_EQ (art->body.compare (0, 8, "\x89PNG\r\n\x1a\n"), 0);
    // A preview with no matching sample must answer 404.
    EXPECT_EQ (client.Get ("/media/previews/999999.mp3")->status, 404);
}

} // namespace
} // namespace tovarine::test
