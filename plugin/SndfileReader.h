#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>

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
// declares, never with a claim alone. Any thread.
SndfileVerdict readWithSndfile (const void* data, size_t size, size_t maxSampleBytes, SndfileAudio& out);

} // namespace tovarine
