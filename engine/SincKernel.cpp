#include "engine/SincKernel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tovarine
{

namespace
{
// Table steps per zero crossing; linear interpolation between them keeps the kernel's
// error near 100 dB down.
constexpr int steps = 1024;
// For a stop band about 90 dB down.
constexpr double kaiserBeta = 8.96;
// Reading within this fraction of a frame of a whole frame reads that frame (the phase
// error is more than 110 dB down at 20 kHz).
constexpr double wholeFrameTolerance = 1.0e-6;

const double pi = std::acos (-1.0);

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;

    for (int k = 1; k < 64 && term > sum * 1.0e-17; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }

    return sum;
}

// The windowed sinc at t = i / steps for i = 0 .. zeroCrossings * steps, and a zero past it.
// Built when the library loads, never on the audio thread.
struct Table
{
    Table()
    {
        constexpr auto last = SincKernel::zeroCrossings * steps;
        values.resize ((size_t) last + 2, 0.0f);
        const auto norm = besselI0 (kaiserBeta);

        for (int i = 0; i <= last; ++i)
        {
            const auto t = (double) i / steps;
            const auto sinc = i == 0 ? 1.0 : std::sin (pi * t) / (pi * t);
            const auto r = t / SincKernel::zeroCrossings;
            const auto window = besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - r * r))) / norm;
            values[(size_t) i] = (float) (sinc * window);
        }

        values[(size_t) last] = 0.0f;
    }

    float at (double t) const noexcept
    {
        const auto x = std::abs (t) * steps;
        const auto i = (size_t) x;

        if (i >= values.size() - 1)
            return 0.0f;

        const auto frac = (float) (x - (double) i);
        return values[i] + (values[i + 1] - values[i]) * frac;
    }

    std::vector<float> values;
};

const Table table;

double cutoffFor (double speed) noexcept
{
    return speed > 1.0 ? 1.0 / std::min (speed, (double) SincKernel::maxSpeed) : 1.0;
}
} // namespace

int SincKernel::halfWidth (double speed) noexcept
{
    return (int) std::ceil (zeroCrossings / cutoffFor (speed));
}

void SincKernel::weightsFor (double frac, double speed, Weights& out) noexcept
{
    const auto cutoff = cutoffFor (speed);

    if (cutoff >= 1.0 && (frac < wholeFrameTolerance || frac > 1.0 - wholeFrameTolerance))
    {
        out.half = 0;
        out.whole = frac < 0.5 ? 0 : 1;
        return;
    }

    const auto half = halfWidth (speed);
    out.half = half;
    double sum = 0.0;

    for (int j = 0; j < 2 * half; ++j)
    {
        const auto distance = (double) (j - half + 1) - frac;
        const auto weight = table.at (distance * cutoff);
        out.taps[(size_t) j] = weight;
        sum += weight;
    }

    // Unity gain at every position, whatever the table's rounding.
    const auto scale = sum != 0.0 ? (float) (1.0 / sum) : 0.0f;

    for (int j = 0; j < 2 * half; ++j)
        out.taps[(size_t) j] *= scale;
}

} // namespace tovarine
