#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace tovarine
{

// Offline time stretch and transposition of a whole preview clip (Rubber Band).
// Runs on whichever worker calls it; keeps no state between calls.
struct PreviewStretcher
{
    // Engine options, chosen by measurement (see bench/plugin/StretchBenchmarks.cpp).
    enum class Engine
    {
        finerShortWindow,    // the product's choice
        finerStandardWindow,
        faster
    };

    // The stretcher's analysis returns nothing useful for a few hundred frames: shorter
    // clips are padded with silence up to this length and the result trimmed.
    static constexpr int minimumInputFrames = 4096;
    static constexpr int blockFrames = 4096;

    // Context fed before the clip (and at least as much after it), cut off afterwards.
    static constexpr int contextFrames = 2048;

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

    // How many renders are running in this process right now (diagnostics and tests).
    static int rendersInProgress();
};

} // namespace tovarine
