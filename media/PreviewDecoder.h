#pragma once

#include "engine/PluginProcessor.h"
#include "media/SndfileReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tovarine::previews
{

constexpr double maxSampleRate = 768000.0; // a clip's rate sets its playback step on the audio thread

// Decodes a body into an immutable clip: WAV, AIFF, FLAC and Ogg-Vorbis through
// libsndfile, MP3 through libmpg123 (gapless). Empty when no decoder accepts it, it has
// no samples, more than two channels, an implausible sample rate, a sample that is not
// finite, or decodes to more than BridgeAudioProcessor::maximumClipBytes, and when the
// calling job is asked to stop part-way through an MP3. A clip whose peak is above full
// scale is turned down to full scale. Any thread.
std::shared_ptr<const BridgeAudioProcessor::PreviewClip> decodePreview (const juce::MemoryBlock& body, double bpm,
                                                                       bool isLoop, bool isOneShot);

// Frames of a body read into its clip, from `first` on round the clip's end, by the same
// decoders as a whole decode. One decoding thread.
struct FrameReader
{
    std::shared_ptr<const juce::MemoryBlock> body; // read by the decoders, kept while they read it
    SndfileStream sndfile;
    std::unique_ptr<juce::AudioFormatReader> mp3;
    std::shared_ptr<BridgeAudioProcessor::PreviewClip> clip;
    juce::int64 first = 0;
    juce::int64 done = 0;
    // Lowered from the slice on where the audio first goes above full scale: what has been
    // handed on is heard already, so the clip is turned down from there, never clipped.
    float gain = 1.0f;

    juce::int64 length() const { return clip->audio.getNumSamples(); }

    // Up to `frames` more, in slices; false when a read fails or gives samples that are not
    // finite (a broken file, not a loud one).
    bool read (juce::int64 frames);
};

enum class Opened
{
    failed,    // not to be played
    readWhole, // played, but only once decoded whole (no declared length to read it by)
    streaming
};

// Opens the body and makes the clip its frames go into.
Opened openFrames (FrameReader& frames, const juce::MemoryBlock& body, double bpm, bool isLoop, bool isOneShot);

} // namespace tovarine::previews
