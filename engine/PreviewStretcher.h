#pragma once

#include "engine/RenderedFrames.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace tovarine
{

// Offline time stretch and transposition of a whole preview clip (Rubber Band).
// Runs on whichever worker calls it; keeps no state between calls.
struct PreviewStretcher
{
    // Engine options, chosen by measurement (see bench/engine/PreviewBenchmarks.cpp).
    enum class Engine
    {
        finerShortWindow,    // the product's choice
        finerStandardWindow,
        faster
    };

    // The stretcher's analysis returns nothing useful for a few hundred frames: shorter
    // clips are padded with silence up to this length and the result trimmed.
    static constexpr int minimumInputFrames = 4096;

    // Frames fed per call. Small, so the first frames come out soon after the start.
    static constexpr int blockFrames = 1024;

    // Context fed before the clip (and at least as much after it), cut off afterwards.
    static constexpr int contextFrames = 2048;

    // Where the render's end meets its beginning, the last frames are crossfaded into the
    // stretcher's own lead-in to the first one, over this long at 44.1 kHz (scaled with the
    // rate, and shorter when the lead-in or the clip is).
    static constexpr int seamFrames = 441;

    // Fills every sample of `output` (its channel count matching `input`) with `input`
    // stretched to output.getNumSamples() frames and transposed by `semitones`. A
    // `circular` clip (a loop) is stretched as one turn of an endless repetition.
    // Returns false when the stretcher could not deliver exactly that many finite
    // frames, threw, or `shouldStop` asked it to give up between blocks.
    static bool render (const juce::AudioBuffer<float>& input,
                        double sampleRate,
                        int semitones,
                        bool circular,
                        juce::AudioBuffer<float>& output,
                        const std::function<bool()>& shouldStop = {},
                        Engine engine = Engine::finerShortWindow);

    // An input still being decoded: its frames are read once inputFrames says they are
    // final, the render waiting (and asking shouldStop) meanwhile. Null: all are final.

    // As render, but beginning at output frame `firstFrame` and going on round the end of
    // the clip back to it, so the part around `firstFrame` is ready first. After each
    // piece, onRendered (first, count) says that `count` frames from `first` on (wrapping
    // at the end) are final and finite; nothing else in `output` is read meanwhile. The
    // one join, just before `first`, is crossfaded (seamFrames). `first` is firstFrame,
    // except for a clip that does not repeat, begun too near one of its ends: that one is
    // rendered from its start.
    static bool renderFrom (const juce::AudioBuffer<float>& input,
                            double sampleRate,
                            int semitones,
                            bool circular,
                            juce::AudioBuffer<float>& output,
                            int firstFrame,
                            const std::function<void (int first, int count)>& onRendered,
                            const std::function<bool()>& shouldStop = {},
                            const RenderedFrames* inputFrames = nullptr,
                            Engine engine = Engine::finerShortWindow);

    // The output frame renderFrom begins at when asked for `firstFrame`: firstFrame, or 0 for
    // a clip that does not repeat begun too near one of its ends.
    static int renderStart (int firstFrame, int inputFrames, int outputFrames, double sampleRate, bool circular);

    // The frequency factor for a transposition: 2^(semitones / 12) as the nearest fraction
    // with a denominator of at most maxPitchDenominator that lies within 0.05 cent of it.
    // The stretcher's resampler builds a filter table with one phase per step of the
    // denominator: about a millisecond for these, against hundreds for a ratio it cannot
    // reduce, which would hold up the first frames of every transposed render.
    static double pitchScale (int semitones);
    static constexpr int maxPitchDenominator = 512;

    // How many renders are running in this process right now (diagnostics and tests).
    static int rendersInProgress();
};

} // namespace tovarine
