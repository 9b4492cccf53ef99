#pragma once

#include <array>

namespace tovarine
{

// Band-limited reading of a clip at any fractional position: a Kaiser-windowed sinc
// (32 zero crossings a side, stop band about 90 dB down) from a table built once. Its
// cut-off sits at the clip's Nyquist frequency, or lower when the clip is read faster
// than one frame a sample, so what lies above the output's Nyquist frequency is removed
// rather than folded back. A clip at the output's rate read at whole frames passes
// unchanged. Stateless, so a reader can start, jump and loop anywhere, and several can
// read the same clip (crossfades); the weights are computed without allocation (audio
// thread).
class SincKernel
{
public:
    static constexpr int zeroCrossings = 32;
    // Reading faster than this many frames a sample keeps this kernel's width (anything
    // faster is far outside what previews and hosts use).
    static constexpr int maxSpeed = 4;
    static constexpr int maxTaps = 2 * zeroCrossings * maxSpeed;

    // The weights for reading at `frac` (0 <= frac < 1) past a frame at `speed` frames a
    // sample: taps[j] weighs frame (frame + j - half + 1) for j in 0..2*half-1. The weights
    // sum to 1. Reading at a whole frame (within rounding) at speeds up to 1 gives half 0:
    // that frame itself, `frame + whole`.
    struct Weights
    {
        std::array<float, maxTaps> taps; // not cleared: filled before each use
        int half = 0;
        int whole = 0;
    };

    static void weightsFor (double frac, double speed, Weights& out) noexcept;

    // Frames read either side of a position at `speed` (the kernel's reach).
    static int halfWidth (double speed) noexcept;
};

} // namespace tovarine
