#pragma once

#include "engine/PluginProcessor.h"
#include "engine/SincKernel.h"

#include <cmath>

namespace tovarine
{

// Reads a clip band-limited (SincKernel), only from frames that are final; frames not final
// yet count as silence, and so do frames beyond the ends of a clip that does not wrap. A
// clip that `wraps` is read from its last frames into its first, so a loop's seam is as
// smooth as the loop.
class ClipReader
{
public:
    ClipReader (const BridgeAudioProcessor::PreviewClip* clip, bool wrapsAround) : wraps (wrapsAround)
    {
        if (clip == nullptr || clip->audio.getNumSamples() < 1 || clip->audio.getNumChannels() < 1)
            return;

        data = clip->audio.getArrayOfReadPointers();
        length = clip->audio.getNumSamples();
        // read() fills a stereo pair: a clip with more channels is read as its first two.
        channels = juce::jmin (2, clip->audio.getNumChannels());
        windows = clip->rendered.loadAll (length);
    }

    bool exists() const noexcept { return length > 0; }
    bool isComplete() const noexcept { return windows.complete; }

    // The frames around `position` (0 <= position < length) are final.
    bool canRead (double position) const noexcept
    {
        const auto k = (int) position;

        if (k < 0 || k >= length)
            return false;

        return windows.complete || (windows.contains (k, length) && windows.contains (following (k), length));
    }

    // The frames `ahead` beyond `position` are final too (beyond a clip that does not wrap
    // there is nothing to wait for).
    bool canReadAhead (double position, double ahead) const noexcept
    {
        if (windows.complete)
            return true;

        auto at = position + ahead;

        if (at >= (double) length)
        {
            if (! wraps)
                return true;

            at = std::fmod (at, (double) length);
        }

        return canRead (at);
    }

    // The clip's channels at `position`, read at `speed` frames a sample.
    void read (double position, double speed, SincKernel::Weights& weights, float (&values)[2]) const noexcept
    {
        const auto k = (int) std::floor (position);
        SincKernel::weightsFor (position - (double) k, speed, weights);

        if (weights.half == 0)
        {
            for (int c = 0; c < channels; ++c)
                values[c] = frameOrSilence (c, k + weights.whole);

            return;
        }

        const auto first = k - weights.half + 1;
        const auto taps = 2 * weights.half;

        for (int c = 0; c < channels; ++c)
            values[c] = 0.0f;

        if (first >= 0 && first + taps <= length && spanIsFinal (first, taps))
        {
            for (int c = 0; c < channels; ++c)
            {
                const auto* samples = data[c] + first;
                float sum = 0.0f;

                for (int j = 0; j < taps; ++j)
                    sum += weights.taps[(size_t) j] * samples[j];

                values[c] = sum;
            }

            return;
        }

        for (int j = 0; j < taps; ++j)
        {
            const auto frame = mapped (first + j);

            if (frame < 0 || ! (windows.complete || windows.contains (frame, length)))
                continue;

            for (int c = 0; c < channels; ++c)
                values[c] += weights.taps[(size_t) j] * data[c][frame];
        }
    }

    int channelCount() const noexcept { return channels; }

    int length = 0;

private:
    int following (int k) const noexcept { return k + 1 < length ? k + 1 : (wraps ? 0 : length - 1); }

    // A frame of the clip for `frame`, round the seam of a clip that wraps; -1 for silence.
    int mapped (int frame) const noexcept
    {
        if (frame >= 0 && frame < length)
            return frame;

        if (! wraps)
            return -1;

        frame %= length;
        return frame < 0 ? frame + length : frame;
    }

    float frameOrSilence (int channel, int frame) const noexcept
    {
        const auto at = mapped (frame);
        return at >= 0 && (windows.complete || windows.contains (at, length)) ? data[channel][at] : 0.0f;
    }

    bool spanIsFinal (int first, int count) const noexcept
    {
        return windows.complete || windows.containsRun (first, count, length);
    }

    bool wraps = false;
    const float* const* data = nullptr;
    int channels = 0;
    RenderedFrames::Windows windows;
};
} // namespace tovarine
