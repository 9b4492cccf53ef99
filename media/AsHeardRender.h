#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tovarine
{

// A downloaded sample as the preview plays it now: a loop stretched from its catalogue
// tempo to the host's (while tempo sync is on) and any sample transposed by the window's
// pitch, rendered from the downloaded file into a WAV of its own beside the downloads.
struct AsHeardRequest
{
    long long soundId = 0;
    juce::String title;
    bool isLoop = false;
    double bpm = 0.0;          // the catalogue tempo
    juce::File original;       // the downloaded file, never changed
    double hostTempo = 0.0;    // 0: the sample is not stretched
    int semitones = 0;
};

// What a request comes to; cheap, message thread.
struct AsHeardPlan
{
    // False when what is heard is the original itself: nothing to render.
    bool changesSound = false;
    double hostTempo = 0.0;   // to a hundredth of a BPM, as the file's name says; 0 when not stretched
    int semitones = 0;
    juce::File target;        // where the render is (or will be)
};

// The request with everything the preview would not apply removed: tempo only for loops
// with a catalogue tempo, the tempo to a hundredth, the transposition within an octave.
AsHeardPlan planAsHeard (const AsHeardRequest& request);

// Frames of a render. A stretched loop becomes whole 4/4 bars at the host tempo: stretched
// straight to that length when it is within 2 % of it (its own tempo was rounded in the
// catalogue), otherwise stretched by the tempo ratio and then cut, or padded with silence,
// to the bars. A sample that is only transposed keeps its length.
struct AsHeardLengths
{
    juce::int64 stretched = 0; // what the stretcher delivers
    juce::int64 delivered = 0; // what the file holds
};

AsHeardLengths asHeardLengths (juce::int64 sourceFrames, double sampleRate, double bpm, double hostTempo);

struct AsHeardResult
{
    bool ok = false;
    juce::String error;   // for the status line when not ok
    juce::File file;
};

// Decodes the original, stretches and transposes it with the stretcher's best offline
// settings, brings a peak above full scale down to it, and writes a 24-bit WAV at the
// original's own rate and channel count: through a hidden partial name that no lookup
// matches, renamed into place when whole. A finished render of the same plan is reused.
// onProgress gets 0 .. 1; shouldStop is asked between steps. Worker threads.
AsHeardResult renderAsHeard (const AsHeardRequest& request,
                             const std::function<void (double)>& onProgress = {},
                             const std::function<bool()>& shouldStop = {});

// Largest downloaded file read for a render: a file beyond it would decode to more than a
// clip may hold.
constexpr juce::int64 maxAsHeardSourceBytes = juce::int64 (192) << 20;

} // namespace tovarine
