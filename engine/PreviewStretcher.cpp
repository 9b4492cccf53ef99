#include "engine/PreviewStretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace tovarine
{

namespace
{
using RubberBand::RubberBandStretcher;

std::atomic<int> activeRenders { 0 };

RubberBandStretcher::Options optionsFor (PreviewStretcher::Engine engine)
{
    // Offline on the whole buffer, on the caller's thread only.
    const RubberBandStretcher::Options common = RubberBandStretcher::OptionProcessOffline
                                              | RubberBandStretcher::OptionThreadingNever;

    switch (engine)
    {
        case PreviewStretcher::Engine::finerStandardWindow:
            return common | RubberBandStretcher::OptionEngineFiner;
        case PreviewStretcher::Engine::faster:
            return common | RubberBandStretcher::OptionEngineFaster;
        case PreviewStretcher::Engine::finerShortWindow:
        default:
            return common | RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionWindowShort;
    }
}

// One run of the stretcher: `length` frames of the clip from `inputStart` (a clip frame,
// taken round the clip's end for a circular clip) become `outputLength` frames, written
// from output frame `outputStart` on, round the output's end.
struct Pass
{
    long long inputStart = 0;
    size_t length = 0;
    size_t outputStart = 0;
    size_t outputLength = 0;
};

long long inputFrameFor (size_t outputFrame, long long inputLength, size_t outputLength)
{
    return (long long) std::llround ((double) outputFrame * (double) inputLength / (double) outputLength);
}

size_t seamFor (double sampleRate, size_t outputLength)
{
    const auto rateScale = sampleRate > 0.0 ? sampleRate / 44100.0 : 1.0;
    return std::min ((size_t) std::llround (PreviewStretcher::seamFrames * rateScale), outputLength / 4);
}

// A clip that does not repeat, begun here, is rendered from its start instead.
bool tooNearAnEnd (size_t firstFrame, long long firstInput, size_t seam, long long inputLength, size_t outputLength)
{
    return firstFrame < 2 * seam || firstFrame + 2 * seam > outputLength || firstInput <= 0 || firstInput >= inputLength;
}

class Render
{
public:
    Render (const juce::AudioBuffer<float>& source, double rate, int semis, bool isCircular, juce::AudioBuffer<float>& out,
            const std::function<void (int, int)>& rendered, const std::function<bool()>& stop,
            const RenderedFrames* sourceFrames, PreviewStretcher::Engine e)
        : input (source), output (out), sampleRate (rate), semitones (semis), circular (isCircular),
          onRendered (rendered), shouldStop (stop), inputFrames (sourceFrames), engine (e),
          channels (source.getNumChannels()), clipLength ((long long) source.getNumSamples()),
          outLength ((size_t) out.getNumSamples()),
          block (channels, PreviewStretcher::blockFrames),
          scratch (channels, PreviewStretcher::blockFrames),
          in ((size_t) channels), outPointers ((size_t) channels)
    {
    }

    bool run (size_t firstFrame)
    {
        if (channels < 1 || output.getNumChannels() != channels || outLength == 0 || clipLength < 1)
            return false;

        firstFrame %= outLength;

        // The input frame that lands on firstFrame.
        const auto firstInput = inputFrameFor (firstFrame, clipLength, outLength);

        // A render that starts inside the clip, or goes round a loop, meets its own start.
        seam = seamFor (sampleRate, outLength);

        // A loop is rendered in one turn. A clip that does not repeat takes two runs, from
        // firstFrame to its end and from its start up to firstFrame, each with the clip's
        // own neighbouring frames as context.
        std::vector<Pass> passes;

        if (circular)
        {
            passes.push_back ({ firstInput, (size_t) clipLength, firstFrame, outLength });
        }
        else if (tooNearAnEnd (firstFrame, firstInput, seam, clipLength, outLength))
        {
            // Too near either end for two runs: from the start, where nothing is joined.
            firstFrame = 0;
            seam = 0;
            passes.push_back ({ 0, (size_t) clipLength, 0, outLength });
        }
        else
        {
            passes.push_back ({ firstInput, (size_t) (clipLength - firstInput), firstFrame, outLength - firstFrame });
            passes.push_back ({ 0, (size_t) firstInput, 0, firstFrame });
        }

        start = firstFrame;

        for (size_t p = 0; p < passes.size(); ++p)
            if (! runPass (passes[p], p == 0, p + 1 == passes.size()))
                return false;

        return rendered == outLength;
    }

private:
    bool stopRequested() const { return shouldStop != nullptr && shouldStop(); }

    // Until the input's frames there are decoded, asking for them; false when asked to stop
    // meanwhile.
    bool waitForInput (int frame, int frames) const
    {
        if (inputFrames == nullptr)
            return true;

        auto asked = false;

        while (! inputFrames->loadAll ((int) clipLength).containsRun (frame, frames, (int) clipLength))
        {
            // The decoder goes there first.
            if (! asked)
            {
                inputFrames->want (frame);
                asked = true;
            }

            if (stopRequested())
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    bool runPass (const Pass& pass, bool isFirst, bool isLast)
    {
        const auto lead = (size_t) PreviewStretcher::contextFrames;
        const auto minimum = (size_t) PreviewStretcher::minimumInputFrames;
        const auto tail = std::max (lead, minimum - std::min (pass.length, minimum));
        const auto inLength = lead + pass.length + tail;
        const auto ratio = (double) pass.outputLength / (double) pass.length;
        const auto wanted = (size_t) std::llround (ratio * (double) inLength);
        const auto skip = (size_t) std::llround (ratio * (double) lead);

        if (pass.outputLength == 0 || skip + pass.outputLength > wanted)
            return false;

        // The lead-in must cover the crossfade at the far end.
        if (isFirst && seam > skip)
            seam = 0;

        if (isFirst)
            leadIn.setSize (channels, (int) std::max ((size_t) 1, seam));

        const auto rate = (size_t) std::max (1L, std::lround (sampleRate > 0.0 ? sampleRate : 44100.0));
        RubberBandStretcher stretcher (rate, (size_t) channels, optionsFor (engine),
                                       (double) wanted / (double) inLength,
                                       PreviewStretcher::pitchScale (semitones));
        stretcher.setExpectedInputDuration (inLength);
        stretcher.setMaxProcessSize ((size_t) PreviewStretcher::blockFrames);

        // One block of the extended input into `block`: the clip's frames where the block
        // lies inside it, its other end round a loop's seam, silence elsewhere. False when the
        // clip holds anything but finite samples there.
        const auto gather = [&] (size_t start, size_t count) -> bool
        {
            for (int c = 0; c < channels; ++c)
            {
                const auto* source = input.getReadPointer (c);
                auto* destination = block.getWritePointer (c);
                size_t i = 0;

                while (i < count)
                {
                    auto at = pass.inputStart + (long long) (start + i) - (long long) lead;

                    if (circular)
                        at = ((at % clipLength) + clipLength) % clipLength;

                    if (at < 0 || at >= clipLength)
                    {
                        // Silence up to the clip (or to the end of the block).
                        const auto gap = at < 0 ? (size_t) std::min ((long long) (count - i), -at) : count - i;
                        std::fill (destination + i, destination + i + gap, 0.0f);
                        i += gap;
                        continue;
                    }

                    const auto run = std::min (count - i, (size_t) (clipLength - at));

                    if (! waitForInput ((int) at, (int) run))
                        return false;

                    std::copy (source + at, source + at + (long long) run, destination + i);
                    i += run;
                }

                for (size_t k = 0; k < count; ++k)
                    if (! std::isfinite (destination[k]))
                        return false;

                in[(size_t) c] = destination;
            }

            return true;
        };

        // The faster engine plans its time map from a study pass over the whole input; the
        // finer one takes nothing from it, and skipping it lets the first frames come sooner.
        if (engine == PreviewStretcher::Engine::faster)
        {
            // Fed in blocks, as the process pass.
            for (size_t start = 0; start < inLength; start += (size_t) PreviewStretcher::blockFrames)
            {
                if (stopRequested())
                    return false;

                const auto count = std::min ((size_t) PreviewStretcher::blockFrames, inLength - start);

                if (! gather (start, count))
                    return false;

                stretcher.study (in.data(), count, start + count >= inLength);
            }
        }

        size_t produced = 0;

        // Takes what the stretcher has: the lead-in (kept for the crossfade when this is the
        // first run), then this run's frames straight into the output, then context to drop.
        const auto drain = [&]() -> bool
        {
            for (;;)
            {
                const auto available = stretcher.available();

                if (available <= 0)
                    return true;

                if (produced + (size_t) available > wanted)
                    return false;

                auto remaining = (size_t) available;

                while (remaining > 0)
                {
                    auto count = std::min (remaining, (size_t) scratch.getNumSamples());
                    size_t written = 0; // output frames this piece fills
                    size_t at = 0;

                    if (produced < skip)
                    {
                        count = std::min (count, skip - produced);
                        pointAt (scratch, 0);
                    }
                    else if (produced < skip + pass.outputLength)
                    {
                        const auto offset = produced - skip;
                        at = (pass.outputStart + offset) % outLength;
                        count = std::min ({ remaining, pass.outputLength - offset, outLength - at });
                        pointAt (output, at);
                        written = count;
                    }
                    else
                    {
                        pointAt (scratch, 0);
                    }

                    const auto got = stretcher.retrieve (outPointers.data(), count);

                    if (got == 0)
                        return false;

                    if (produced < skip && isFirst && seam > 0 && produced + got > skip - seam)
                        keepLeadIn (produced, got, skip);

                    if (written > 0)
                    {
                        written = std::min (written, got);

                        if (! finishPiece (at, written, isLast))
                            return false;
                    }

                    produced += got;
                    remaining -= std::min (remaining, got);
                }
            }
        };

        for (size_t start = 0; start < inLength; start += (size_t) PreviewStretcher::blockFrames)
        {
            if (stopRequested())
                return false;

            // The last real block carries the final flag: an empty final call loses the tail.
            const auto count = std::min ((size_t) PreviewStretcher::blockFrames, inLength - start);

            if (! gather (start, count))
                return false;

            stretcher.process (in.data(), count, start + count >= inLength);

            if (! drain())
                return false;
        }

        // After the final block everything is available; -1 marks the end.
        for (int attempts = 0; stretcher.available() != -1; ++attempts)
        {
            if (attempts > 64 || stopRequested() || ! drain())
                return false;
        }

        return produced == wanted;
    }

    void pointAt (juce::AudioBuffer<float>& buffer, size_t frame)
    {
        for (int c = 0; c < channels; ++c)
            outPointers[(size_t) c] = buffer.getWritePointer (c) + frame;
    }

    // The lead-in's last `seam` frames flow straight into the first rendered frame.
    void keepLeadIn (size_t produced, size_t got, size_t skip)
    {
        const auto from = skip - seam;

        for (size_t i = 0; i < got; ++i)
        {
            const auto p = produced + i;

            if (p >= from && p < skip)
                for (int c = 0; c < channels; ++c)
                    leadIn.setSample (c, (int) (p - from), scratch.getSample (c, (int) i));
        }
    }

    // Checks a piece that has just landed in the output, crossfades it into the lead-in
    // where it is among the last frames before the start, and reports it.
    bool finishPiece (size_t at, size_t count, bool isLast)
    {
        for (int c = 0; c < channels; ++c)
        {
            auto* samples = output.getWritePointer (c) + at;

            for (size_t i = 0; i < count; ++i)
            {
                if (! std::isfinite (samples[i]))
                    return false;

                const auto order = rendered + i; // position in the order of rendering

                if (isLast && seam > 0 && order >= outLength - seam)
                {
                    const auto k = order - (outLength - seam);
                    const auto toLeadIn = (float) (k + 1) / (float) (seam + 1);
                    samples[i] += toLeadIn * (leadIn.getSample (c, (int) k) - samples[i]);
                }
            }
        }

        rendered += count;

        if (onRendered != nullptr)
            onRendered ((int) start, (int) rendered);

        return true;
    }

    const juce::AudioBuffer<float>& input;
    juce::AudioBuffer<float>& output;
    const double sampleRate;
    const int semitones;
    const bool circular;
    const std::function<void (int, int)>& onRendered;
    const std::function<bool()>& shouldStop;
    const RenderedFrames* const inputFrames;
    const PreviewStretcher::Engine engine;
    const int channels;
    const long long clipLength;
    const size_t outLength;

    juce::AudioBuffer<float> block, scratch, leadIn;
    std::vector<const float*> in;
    std::vector<float*> outPointers;
    size_t seam = 0;
    size_t start = 0;    // output frame the render began at
    size_t rendered = 0; // frames final from there on
};
} // namespace

bool PreviewStretcher::render (const juce::AudioBuffer<float>& input,
                               double sampleRate,
                               int semitones,
                               bool circular,
                               juce::AudioBuffer<float>& output,
                               const std::function<bool()>& shouldStop,
                               Engine engine)
{
    return renderFrom (input, sampleRate, semitones, circular, output, 0, {}, shouldStop, nullptr, engine);
}

bool PreviewStretcher::renderFrom (const juce::AudioBuffer<float>& input,
                                   double sampleRate,
                                   int semitones,
                                   bool circular,
                                   juce::AudioBuffer<float>& output,
                                   int firstFrame,
                                   const std::function<void (int, int)>& onRendered,
                                   const std::function<bool()>& shouldStop,
                                   const RenderedFrames* inputFrames,
                                   Engine engine)
{
    activeRenders.fetch_add (1);
    const struct Done { ~Done() { activeRenders.fetch_sub (1); } } done;

    try
    {
        return Render (input, sampleRate, semitones, circular, output, onRendered, shouldStop, inputFrames, engine)
            .run ((size_t) std::max (0, firstFrame));
    }
    catch (...)
    {
        // The library reports trouble only by throwing (allocation among others).
        return false;
    }
}

int PreviewStretcher::renderStart (int firstFrame, int inputFrames, int outputFrames, double sampleRate, bool circular)
{
    if (outputFrames < 1 || inputFrames < 1)
        return 0;

    const auto first = (size_t) std::max (0, firstFrame) % (size_t) outputFrames;

    if (circular)
        return (int) first;

    const auto seam = seamFor (sampleRate, (size_t) outputFrames);
    const auto firstInput = inputFrameFor (first, inputFrames, (size_t) outputFrames);
    return tooNearAnEnd (first, firstInput, seam, inputFrames, (size_t) outputFrames) ? 0 : (int) first;
}

double PreviewStretcher::pitchScale (int semitones)
{
    const auto exact = std::pow (2.0, semitones / 12.0);
    const auto tolerance = std::pow (2.0, 0.05 / 1200.0) - 1.0;

    for (int denominator = 1; denominator <= maxPitchDenominator; ++denominator)
    {
        const auto numerator = std::round (exact * denominator);

        if (numerator >= 1.0 && std::abs (numerator / denominator / exact - 1.0) <= tolerance)
            return numerator / denominator;
    }

    return exact;
}

int PreviewStretcher::rendersInProgress()
{
    return activeRenders.load();
}

} // namespace tovarine
