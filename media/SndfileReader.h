#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <functional>
#include <memory>

namespace tovarine
{

// Preview audio through libsndfile, a decoder made for files from anywhere: WAV (PCM or
// float), AIFF, FLAC and Ogg-Vorbis. The framework's own readers divide by header fields,
// loop on them and trust their lengths, so no preview body reaches them.
struct SndfileAudio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
};

enum class SndfileVerdict
{
    notThisDecoder, // not one of its formats (an MP3 among others): try the next decoder
    refused,        // one of its formats, but broken, too long or beyond what a preview is
    decoded
};

// Decodes a whole body of up to maxSampleBytes of 32-bit samples (all channels), one or
// two channels. Memory grows with the audio actually decoded within what the header
// declares, never with a claim alone. Refused when the calling job is asked to stop, or
// shouldStop says so, part-way. Any thread.
SndfileVerdict readWithSndfile (const void* data, size_t size, size_t maxSampleBytes, SndfileAudio& out,
                                const std::function<bool()>& shouldStop = {});

// Uncompressed WAV and AIFF read a slice at a time from anywhere in the body, for a preview that
// plays while the rest is decoded. The body must outlive the stream. Any one thread at a time.
class SndfileStream
{
public:
    SndfileStream();
    ~SndfileStream();

    // decoded when the body opened as one of the formats, within the limit, uncompressed,
    // and holding every frame its header declares (the frames a buffer is sized for).
    // refused also otherwise (no declared length, a compressed encoding, a claim beyond
    // the body): such a body is read whole, memory growing only with what it decodes to.
    SndfileVerdict open (const void* data, size_t size, size_t maxSampleBytes);

    int channels() const noexcept { return numChannels; }
    double sampleRate() const noexcept { return rate; }
    juce::int64 length() const noexcept { return frames; }

    // `count` frames from `start` into `destination` at `destinationStart`, one channel per
    // channel; false when the body gives fewer or fails.
    bool read (juce::int64 start, juce::AudioBuffer<float>& destination, int destinationStart, int count);

private:
    struct File;
    std::unique_ptr<File> file;
    int numChannels = 0;
    double rate = 0.0;
    juce::int64 frames = 0;

    JUCE_DECLARE_NON_COPYABLE (SndfileStream)
};

} // namespace tovarine
