/*
 * Checks each sample of each channel, returning false at the first one that is not finite; a
 * buffer with no samples gives true.
 */
#include "engine/PreviewLevel.h"

#include <cmath>

namespace tovarine
{

bool allFinite (const juce::AudioBuffer<float>& audio)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const auto* samples = audio.getReadPointer (c);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (samples[i]))
                return false;
    }

    return true;
}

} // namespace tovarine
