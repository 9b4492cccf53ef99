#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <string>

namespace tovarine::test
{

// Test audio encoded as the marketplace delivers it.
std::string encodeWav (const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample = 16);
std::string encodeAiff (const juce::AudioBuffer<float>& audio, double sampleRate);
std::string encodeFlac (const juce::AudioBuffer<float>& audio, double sampleRate);
std::string encodeOgg (const juce::AudioBuffer<float>& audio, double sampleRate);
// LAME with its Xing/LAME tag written, as a gapless decoder expects.
std::string encodeMp3 (const juce::AudioBuffer<float>& audio, int sampleRate);

// A WAV header for `frames` frames of silent 8-bit audio, without building it in memory first.
juce::MemoryBlock silentWav8 (int channels, juce::int64 frames);

// A loop of `length` samples with a decaying tone struck at every one of `hits` evenly spaced onsets.
juce::AudioBuffer<float> makeHits (int channels, int length, int hits, double sampleRate);

// First sample whose magnitude reaches `threshold` in any channel at or after `from`; -1 if none.
int firstOnset (const juce::AudioBuffer<float>& audio, float threshold, int from = 0);

} // namespace tovarine::test
