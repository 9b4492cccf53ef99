// Previews at a rate other than the host's are read band-limited: a 44.1 kHz sweep played in a
// 96 kHz session (and the other way round) leaves nothing but the sweep itself.

#include "PreviewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovarine
{
using namespace test;

namespace
{
constexpr double sweepSeconds = 4.0;
constexpr double lowHz = 20.0, highHz = 20000.0;

// The sweep's frequency `t` seconds in (exponential from lowHz to highHz).
double sweepHz (double t)
{
    return lowHz * std::pow (highHz / lowHz, t / sweepSeconds);
}

ClipPtr sweepAt (double rate)
{
    const auto k = std::log (highHz / lowHz);
    return makeClip (2, (int) (sweepSeconds * rate), rate, 0.0, Kind::other, [=] (int, int i)
    {
        const auto t = i / rate;
        const auto phase = 2.0 * juce::MathConstants<double>::pi * lowHz * sweepSeconds / k * (std::exp (t / sweepSeconds * k) - 1.0);
        return (float) (0.5 * std::sin (phase));
    });
}

// The worst level, against the sweep's own, of anything in the spectrum away from where the
// sweep is (4096-point frames, Blackman-Harris window: its side lobes are more than 90 dB
// down), over the frames where the sweep lies between 100 Hz and 19 kHz. dB.
double worstSpuriousDb (const juce::AudioBuffer<float>& out, double rate)
{
    constexpr int order = 12, size = 1 << order, hop = size / 2;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window ((size_t) size, juce::dsp::WindowingFunction<float>::blackmanHarris, false);
    std::vector<float> frame ((size_t) size * 2);
    const auto binHz = rate / size;
    auto worst = -300.0;

    for (int start = 0; start + size <= out.getNumSamples(); start += hop)
    {
        const auto fromHz = sweepHz (start / rate), toHz = sweepHz ((start + size) / rate);

        if (fromHz < 100.0 || toHz > 19000.0)
            continue;

        std::fill (frame.begin(), frame.end(), 0.0f);
        std::copy (out.getReadPointer (0, start), out.getReadPointer (0, start) + size, frame.begin());
        window.multiplyWithWindowingTable (frame.data(), (size_t) size);
        fft.performFrequencyOnlyForwardTransform (frame.data());

        // The sweep's band this frame, widened by the window's main lobe.
        const auto lowBin = (int) std::floor (fromHz / binHz) - 6, highBin = (int) std::ceil (toHz / binHz) + 6;
        auto sweep = 0.0f, elsewhere = 0.0f;

        for (int bin = 1; bin < size / 2; ++bin)
        {
            if (bin >= lowBin && bin <= highBin)
                sweep = std::max (sweep, frame[(size_t) bin]);
            else
                elsewhere = std::max (elsewhere, frame[(size_t) bin]);
        }

        worst = std::max (worst, (double) juce::Decibels::gainToDecibels (elsewhere / sweep, -300.0f));
    }

    return worst;
}
} // namespace

TEST (PreviewResampling, ASweepAtAnotherRateLeavesNothingButItself)
{
    const struct
    {
        double clipRate, sessionRate;
    } cases[] = { { 44100.0, 96000.0 }, { 96000.0, 44100.0 }, { 48000.0, 44100.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.clipRate) + " Hz clip, " + juce::String (c.sessionRate) + " Hz session");
        Rig rig (c.sessionRate, 512);
        ASSERT_TRUE (rig.install (sweepAt (c.clipRate)));
        rig.processor.playPreview();
        const auto out = rig.renderMany ((int) (sweepSeconds * c.sessionRate), 512);

        const auto worst = worstSpuriousDb (out, c.sessionRate);
        std::cout << "aliasing and images, " << c.clipRate << " Hz sweep at " << c.sessionRate << " Hz: " << worst << " dB\n";
        RecordProperty ("spurious_db_" + std::to_string ((int) c.clipRate) + "_at_" + std::to_string ((int) c.sessionRate),
                        juce::String (worst, 1).toStdString());
        EXPECT_LE (worst, -80.0);
    }
}

} // namespace tovarine
