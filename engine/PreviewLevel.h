#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tovarine
{

// What a preview may play: finite samples, none above full scale.

// Decoded or stretched audio (worker threads). False, leaving the audio as it was, when
// any sample is not finite: such a file is broken, not loud. Audio whose peak is above
// full scale is turned down as a whole until the peak sits at full scale, so it keeps
// its shape instead of being clipped (float previews and lossy decodes overshoot).
bool fitToFullScale (juce::AudioBuffer<float>& audio);

// The last guard before the host's mix (audio thread, no allocation): anything above
// full scale is held at full scale and anything not finite becomes silence.
inline float atFullScale (float sample) noexcept
{
    if (sample >= -1.0f && sample <= 1.0f)
        return sample;

    return sample > 1.0f ? 1.0f : (sample < -1.0f ? -1.0f : 0.0f);
}

} // namespace tovarine
