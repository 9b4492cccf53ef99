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

    // Clips shorter than this are padded with silence for the stretcher, whose
    // analysis returns nothing useful for a few hundred frames.
    static constexpr int minimumInputFrames = 4096;
    static constexpr int blockFrames = 4096;

    // Fills every sample of `output` (its channel count matching `input`) with `input`
    // stretched to output.getNumSamples() frames and transposed by `semitones`.
    // Returns false when the stretcher could not deliver exactly that many finite
    // frames, threw, or `shouldStop` asked it to give up between blocks.
    static bool render (const juce::AudioBuffer<float>& input,
                        double sampleRate,
                        int semitones,
                        juce::AudioBuffer<float>& output,
                        const std::function<bool()>& shouldStop = {},
                        Engine engine = Engine::finerShortWindow);

    // How many renders are running in this process right now (diagnostics and tests).
    static int rendersInProgress();
};

} // namespace tovarine
