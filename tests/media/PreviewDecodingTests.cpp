#include "media/AudioBodies.h"

#include "media/Mpg123AudioFormat.h"
#include "media/PreviewLoader.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>

namespace tovarine
{
namespace
{
juce::MemoryBlock blockOf (const std::string& bytes)
{
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

// Every format the marketplace serves decodes to a clip of the right shape.
TEST (PreviewDecoding, DecodesEveryDeliveredFormat)
{
    struct Case
    {
        const char* name;
        int channels;
        std::function<std::string (const juce::AudioBuffer<float>&)> encode;
    };

    const std::vector<Case> cases {
        { "wav", 2, [] (const auto& a) { return test::encodeWav (a, 44100.0); } },
        { "aiff", 1, [] (const auto& a) { return test::encodeAiff (a, 44100.0); } },
        { "flac", 2, [] (const auto& a) { return test::encodeFlac (a, 44100.0); } },
        { "ogg", 2, [] (const auto& a) { return test::encodeOgg (a, 44100.0); } },
        { "mp3", 1, [] (const auto& a) { return test::encodeMp3 (a, 44100); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto audio = test::makeHits (c.channels, 44100, 4, 44100.0);
        const auto bytes = c.encode (audio);
        ASSERT_FALSE (bytes.empty());

        const auto clip = previews::decodePreview (blockOf (bytes), 120.0, true, false);
        ASSERT_NE (clip, nullptr);
        EXPECT_EQ (clip->audio.getNumChannels(), c.channels);
        EXPECT_EQ (clip->audio.getNumSamples(), 44100);
        EXPECT_DOUBLE_EQ (clip->sampleRate, 44100.0);
        EXPECT_DOUBLE_EQ (clip->bpm, 120.0);
        EXPECT_TRUE (clip->isLoop);
        EXPECT_FALSE (clip->isOneShot);
        EXPECT_LE (test::firstOnset (clip->audio, 0.3f), 8);
    }
}

// A LAME loop of exactly N samples comes back as N samples with its first hit at sample
// 0, so it repeats without a gap; the framework's own reader is the contrast.
TEST (PreviewDecoding, Mp3LoopsDecodeGapless)
{
    struct Case
    {
        int channels;
        int sampleRate;
        int length;
    };

    for (const auto& c : { Case { 1, 44100, 88200 }, Case { 2, 48000, 100001 }, Case { 2, 44100, 44100 } })
    {
        SCOPED_TRACE (juce::String (c.channels) + " ch " + juce::String (c.sampleRate) + " Hz " + juce::String (c.length));
        const auto audio = test::makeHits (c.channels, c.length, 4, c.sampleRate);
        const auto bytes = test::encodeMp3 (audio, c.sampleRate);
        ASSERT_FALSE (bytes.empty());

        const auto clip = previews::decodePreview (blockOf (bytes), 120.0, true, false);
        ASSERT_NE (clip, nullptr);
        EXPECT_EQ (clip->audio.getNumSamples(), c.length);
        EXPECT_EQ (clip->audio.getNumChannels(), c.channels);
        EXPECT_DOUBLE_EQ (clip->sampleRate, (double) c.sampleRate);

        // The first onset within a few samples of 0, and each later one where it was encoded.
        EXPECT_LE (test::firstOnset (clip->audio, 0.3f), 4);
        const auto spacing = c.length / 4;
        for (int h = 1; h < 4; ++h)
            EXPECT_NEAR (test::firstOnset (clip->audio, 0.3f, h * spacing - 200), h * spacing, 4);
    }

    // The framework's MP3 reader keeps the encoder delay: this is what the format fixes.
    const auto bytes = test::encodeMp3 (test::makeHits (1, 44100, 4, 44100.0), 44100);
    juce::MP3AudioFormat framework;
    std::unique_ptr<juce::AudioFormatReader> reader (
        framework.createReaderFor (new juce::MemoryInputStream (bytes.data(), bytes.size(), false), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_NE (reader->lengthInSamples, 44100);
}

TEST (PreviewDecoding, RandomAccessReadsMatchSequentialOnes)
{
    const auto audio = test::makeHits (2, 60000, 6, 44100.0);
    const auto bytes = test::encodeMp3 (audio, 44100);
    Mpg123AudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (bytes.data(), bytes.size(), false), true));
    ASSERT_NE (reader, nullptr);

    juce::AudioBuffer<float> whole (2, 60000), part (2, 5000);
    ASSERT_TRUE (reader->read (&whole, 0, 60000, 0, true, true));
    ASSERT_TRUE (reader->read (&part, 0, 5000, 30000, true, true));

    for (int i = 0; i < 5000; ++i)
        ASSERT_NEAR (part.getSample (1, i), whole.getSample (1, 30000 + i), 1.0e-4f) << i;
}

// Anything that is not audio, or too big to hold, gives no clip.
TEST (PreviewDecoding, RefusesWhatCannotBePlayed)
{
    struct Case
    {
        const char* name;
        std::function<juce::MemoryBlock()> makeBody;
        bool accepted;
    };

    const auto threeChannels = test::encodeWav (test::makeHits (3, 1000, 1, 44100.0), 44100.0);
    const juce::String html ("<html><body>Not found</body></html>");

    const std::vector<Case> cases {
        { "html", [&] { return juce::MemoryBlock (html.toRawUTF8(), html.getNumBytesAsUTF8()); }, false },
        { "three channels", [&] { return blockOf (threeChannels); }, false },
        { "no samples", [] { return test::silentWav8 (2, 0); }, false },
        { "stereo at the limit", [] { return test::silentWav8 (2, 16777216); }, true },
        { "stereo one over", [] { return test::silentWav8 (2, 16777217); }, false },
        { "mono at the limit", [] { return test::silentWav8 (1, 33554432); }, true },
        { "mono one over", [] { return test::silentWav8 (1, 33554433); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (previews::decodePreview (c.makeBody(), 0.0, false, true) != nullptr, c.accepted);
    }
}

// What a preview decodes to is finite and at the file's own level: a float file carrying
// NaN or infinity is broken and refused; one mastered above full scale keeps its level (every
// way of playing it does, and the processor keeps the mix within full scale); everything
// passes untouched.
TEST (PreviewDecoding, SamplesAreFiniteAtTheFilesOwnLevel)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const auto audioWith = [] (float scale, float special)
    {
        auto audio = test::makeHits (2, 4410, 2, 44100.0);
        audio.applyGain (scale);
        audio.setSample (1, 2000, special != 0.0f ? special : audio.getSample (1, 2000));
        return audio;
    };

    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        int bits;
        bool accepted;
        float expectedGain; // the clip relative to what was encoded
    };

    auto peakOf = [] (const juce::AudioBuffer<float>& a) { return a.getMagnitude (0, a.getNumSamples()); };
    const auto loud = audioWith (8.0f, 0.0f);
    const auto half = audioWith (0.5f / peakOf (audioWith (1.0f, 0.0f)), 0.0f);

    const Case cases[] = {
        { "float with NaN", audioWith (1.0f, nan), 32, false, 0.0f },
        { "float with infinity", audioWith (1.0f, inf), 32, false, 0.0f },
        { "float with minus infinity", audioWith (1.0f, -inf), 32, false, 0.0f },
        { "float 18 dB above full scale", loud, 32, true, 1.0f },
        { "float at half scale", half, 32, true, 1.0f },
        { "16-bit", audioWith (0.9f, 0.0f), 16, true, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto clip = previews::decodePreview (blockOf (test::encodeWav (c.audio, 44100.0, c.bits)), 0.0, false, true);
        ASSERT_EQ (clip != nullptr, c.accepted);

        if (clip == nullptr)
            continue;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.audio.getNumSamples(); i += 7)
                ASSERT_NEAR (clip->audio.getSample (ch, i), c.audio.getSample (ch, i) * c.expectedGain, c.bits == 16 ? 1.0e-4f : 1.0e-6f) << i;
    }
}

// Plain PCM carries its frames in the body: a header that claims more gets no more, and a
// rate no clip can play at is refused.
TEST (PreviewDecoding, HeadersAreHeldToTheBody)
{
    const auto withField = [] (juce::MemoryBlock wav, size_t offset, juce::uint32 value)
    {
        const auto little = juce::ByteOrder::swapIfBigEndian (value);
        wav.copyFrom (&little, (int) offset, 4);
        return wav;
    };

    // 100 frames of mono 8-bit audio (a 144-byte body) whose data chunk claims a million.
    const auto claimsMore = previews::decodePreview (withField (test::silentWav8 (1, 100), 40, 1000000), 0.0, false, true);
    ASSERT_NE (claimsMore, nullptr);
    EXPECT_GE (claimsMore->audio.getNumSamples(), 100);
    EXPECT_LE (claimsMore->audio.getNumSamples(), 144);

    for (const auto rate : { 0u, 1000000000u, 0x80000000u })
        EXPECT_EQ (previews::decodePreview (withField (test::silentWav8 (1, 100), 24, rate), 0.0, false, true), nullptr) << rate;
}

} // namespace
} // namespace tovarine
