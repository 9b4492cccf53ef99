#pragma once

#include "engine/PluginProcessor.h"
#include "media/SndfileReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tovarine::previews
{

constexpr double maxSampleRate = 768000.0; // a clip's rate sets its playback step on the audio thread

// Decodes a body into an immutable clip: WAV, AIFF, FLAC and Ogg-Vorbis through
// libsndfile, MP3 through libmpg123 (gapless). Empty when no decoder accepts it, it has
// no samples, more than two channels, an implausible sample rate, a sample that is not
// finite, or decodes to more than BridgeAudioProcessor::maximumClipBytes, and when the
// calling job is asked to stop (or shouldStop says so) part-way through. Samples keep their level, above full scale
// or not (the audio thread keeps the mix within it). Any thread.
std::shared_ptr<const BridgeAudioProcessor::PreviewClip> decodePreview (const juce::MemoryBlock& body, double bpm,
                                                                       bool isLoop, bool isOneShot,
                                                                       const std::function<bool()>& shouldStop = {});

// Frames of a body read into its clip a slice at a time, by the same decoders as a whole
// decode: from `first` on round the clip's end, and from elsewhere when the preview moves
// there (moveTo), never decoding a frame twice. One decoding thread.
struct FrameReader
{
    std::shared_ptr<const juce::MemoryBlock> body; // read by the decoders, kept while they read it
    SndfileStream sndfile;
    std::unique_ptr<juce::AudioFormatReader> mp3;
    std::shared_ptr<BridgeAudioProcessor::PreviewClip> clip;
    juce::int64 first = 0; // where the run being decoded starts
    juce::int64 done = 0;  // frames decoded from `first` on, round the clip's end

    static constexpr juce::int64 sliceFrames = 1 << 16;

    juce::int64 length() const { return clip->audio.getNumSamples(); }

    // Up to `frames` more of the run, in slices (parts decoded before are passed over, not
    // read again); false when a read fails or gives samples that are not finite (a broken
    // file, not a loud one).
    bool read (juce::int64 frames);

    // A new run from `frame`; what is decoded stays decoded.
    void moveTo (juce::int64 frame);

    bool isDecoded (juce::int64 frame) const;
    // The run gets to `frame` within its next slice.
    bool reachesSoon (juce::int64 frame) const;
    bool isComplete() const { return decodedFrames == length(); }

    // Frames not decoded become silence (what cannot be decoded plays as silence).
    void silenceTheRest();

private:
    void markDecoded (juce::int64 start, juce::int64 count);

    std::vector<std::pair<juce::int64, juce::int64>> decoded; // [start, end), in order, apart
    juce::int64 decodedFrames = 0;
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
