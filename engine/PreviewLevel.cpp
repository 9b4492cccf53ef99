#include "engine/PreviewLevel.h"

#include <cmath>

namespace tovarine
{

bool fitToFullScale (juce::AudioBuffer<float>& audio)
{
    float peak = 0.0f;

    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const auto* samples = audio.getReadPointer (c);

        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            if (! std::isfinite (samples[i]))
                return false;

            peak = std::max (peak, std::abs (samples[i]));
        }
    }

    if (peak <= 1.0f)
        return true;

    const auto gain = 1.0f / peak;

    // Rounding in the division may leave the loudest sample a hair above 1.
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        auto* samples = audio.getWritePointer (c);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            samples[i] = juce::jlimit (-1.0f, 1.0f, samples[i] * gain);
    }

    return true;
}

} // namespace tovarine
