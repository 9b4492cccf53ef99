#pragma once

#include "Catalogue.h"

#include <cstdint>
#include <vector>

namespace tovarine::sandbox
{

// The sound of one catalogue sample as a pure function of the sample index, so the waveform overview can
// be taken from a sparse look at the same signal that a full render later produces, without rendering
// the whole catalogue on first start.
class Synth
{
public:
    explicit Synth (const SampleRecord& record);

    // Unnormalised signal at sample index n (0 <= n < frameCount).
    double raw (std::int64_t n) const;

    // Fills record.gain and record.waveform from a sparse scan of the signal.
    static void analyse (SampleRecord& record);

    // The whole sound, normalised and limited, as mono float samples.
    static std::vector<float> render (const SampleRecord& record);

    // The limiter shared by the waveform and the render, so both agree.
    static double limit (double x);

private:
    enum class Kind { kick, snare, hat, clap, conga, noiseSwell, tone };

    struct Event
    {
        int startStep = 0;
        int lengthSteps = 1;
        double frequency = 0;
        double velocity = 1;
    };

    struct Layer
    {
        Kind kind = Kind::tone;
        std::vector<Event> events;
        std::vector<int> eventAtStep;   // index into events, -1 where the layer is silent
        double partials[3] { 1, 0, 0 };
        double attack = 0.005, decay = 0.3, sustain = 0.6;
        std::uint64_t noiseSeed = 0;
    };

    double layerValue (const Layer& layer, double tau, double length, const Event& event, std::int64_t n) const;
    void addEvent (Layer& layer, int startStep, int lengthSteps, double frequency, double velocity);
    void buildDrums (const SampleRecord& record, std::uint64_t seed);
    void buildTonal (const SampleRecord& record, std::uint64_t seed);

    double stepSeconds = 1;
    int totalSteps = 1;
    std::vector<Layer> layers;
};

} // namespace tovarine::sandbox
