#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tovarine
{

// What a preview may play: finite samples at the file's own level, whatever path made them
// (decoded whole or a slice at a time, prepared ahead, stretched or transposed), and nothing
// above full scale in the host's mix.

// Decoded or stretched audio (worker threads): false when any sample is not finite (such a
// file is broken, not loud). Nothing is turned down: a preview keeps one level however it
// was made, and the audio thread's last guard keeps the mix within full scale.
bool allFinite (const juce::AudioBuffer<float>& audio);

// The last guard before the host's mix (audio thread, no allocation): anything above
// full scale is held at full scale and anything not finite becomes silence.
inline float atFullScale (float sample) noexcept
{
    if (sample >= -1.0f && sample <= 1.0f)
        return sample;

    return sample > 1.0f ? 1.0f : (sample < -1.0f ? -1.0f : 0.0f);
}

} // namespace tovarine
