/*
 * Renders a clip to a new length and pitch with the Rubber Band library in offline mode. The whole
 * input, padded with context frames, is studied in one pass and then processed block by block.
 * After each block the output is retrieved and split between the caller's buffer and a scratch
 * buffer, so only the clip's own span lands in output. shouldStop is polled between blocks so a
 * long render can be abandoned, and render keeps a process-wide count of renders in progress and
 * turns any exception into failure.
 */
#include "plugin/PreviewStretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace tovarine
{

namespace
{
using RubberBand::RubberBandStretcher;

// Raised and lowered by render, read by rendersInProgress.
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

// Rejects NaN and infinite samples, both in the input before stretching and in the result
// afterwards.
bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto* data = buffer.getReadPointer (c);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (data[i]))
                return false;
    }

    return true;
}

bool stretch (const juce::AudioBuffer<float>& input,
              double sampleRate,
              int semitones,
              bool circular,
              juce::AudioBuffer<float>& output,
              const std::function<bool()>& shouldStop,
              PreviewStretcher::Engine engine)
{
    const auto channels = input.getNumChannels();
    const auto length = (size_t) input.getNumSamples();
    const auto outLength = (size_t) output.getNumSamples();

    // The output buffer's size fixes the target length; its channel count must equal the input's.
    if (channels < 1 || output.getNumChannels() != channels || outLength == 0 || length < 1 || ! allFinite (input))
        return false;

    // The stretcher is fed the clip with context on both sides: the loop's own other end
    // for a loop (so its seam and first beat come out whole), silence otherwise, and at
    // least enough frames for its analysis. The context is cut off again afterwards.
    const auto lead = (size_t) PreviewStretcher::contextFrames;
    // The tail is the lead unless the clip is shorter than minimumInputFrames, in which case it
    // grows so that the input fed is at least minimumInputFrames long.
    const auto tail = std::max (lead, (size_t) PreviewStretcher::minimumInputFrames - std::min (length, (size_t) PreviewStretcher::minimumInputFrames));
    const auto inLength = lead + length + tail;
    const auto ratio = (double) outLength / (double) length;
    // Worked example: with a lead of 1000, a clip of 10000 and an output of 12000, the ratio is
    // 1.2, inLength is 12000, wanted is 14400 and skip is 1200. Output frames 1200 to 13199 are
    // the clip.
    const auto wanted = (size_t) std::llround (ratio * (double) inLength);
    const auto skip = (size_t) std::llround (ratio * (double) lead);

    if (skip + outLength > wanted)
        return false;

    // A non-positive sample rate falls back to 44100, and the rounded rate is at least 1.
    const auto rate = (size_t) std::max (1L, std::lround (sampleRate > 0.0 ? sampleRate : 44100.0));
    RubberBandStretcher stretcher (rate, (size_t) channels, optionsFor (engine),
                                   (double) wanted / (double) inLength,
                                   std::pow (2.0, semitones / 12.0));
    stretcher.setExpectedInputDuration (inLength);
    stretcher.setMaxProcessSize ((size_t) PreviewStretcher::blockFrames);

    const auto stopRequested = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };

    // One block of the extended input, gathered into `block`.
    juce::AudioBuffer<float> block (channels, PreviewStretcher::blockFrames);
    std::vector<const float*> in ((size_t) channels);

    const auto gather = [&] (size_t start, size_t count)
    {
        for (int c = 0; c < channels; ++c)
        {
            const auto* source = input.getReadPointer (c);
            auto* destination = block.getWritePointer (c);

            for (size_t i = 0; i < count; ++i)
            {
                // Position relative to the clip's first frame; negative in the lead, at or past
                // length in the tail.
                const auto at = (long long) (start + i) - (long long) lead;

                // For a loop the index wraps, so -3 in a clip of 10 reads frame 7 and frame 10
                // reads frame 0.
                if (at >= 0 && at < (long long) length)
                    destination[i] = source[at];
                else if (circular)
                    destination[i] = source[((at % (long long) length) + (long long) length) % (long long) length];
                else
                    destination[i] = 0.0f;
            }

            in[(size_t) c] = destination;
        }
    };

    // The library needs the study pass and the process pass fed in blocks: one long call
    // returns only part of the output.
    for (size_t start = 0; start < inLength; start += (size_t) PreviewStretcher::blockFrames)
    {
        if (stopRequested())
            return false;

        const auto count = std::min ((size_t) PreviewStretcher::blockFrames, inLength - start);
        gather (start, count);
        stretcher.study (in.data(), count, start + count >= inLength);
    }

    // Output before `skip` and after skip + outLength is context and lands in a scratch buffer.
    juce::AudioBuffer<float> scratch (channels, PreviewStretcher::blockFrames);
    std::vector<float*> out ((size_t) channels);
    size_t produced = 0;

    // Moves every frame the stretcher has ready to its destination; returns false if more than
    // wanted would be produced or a retrieve returns nothing.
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

                if (produced < skip)
                {
                    // Limited so that retrieval stops exactly at skip and the next frames start at
                    // output's first sample.
                    count = std::min (count, skip - produced);

                    for (int c = 0; c < channels; ++c)
                        out[(size_t) c] = scratch.getWritePointer (c);
                }
                else if (produced < skip + outLength)
                {
                    // Written straight into output, so this count is not limited by the scratch
                    // size.
                    count = std::min (remaining, skip + outLength - produced);

                    for (int c = 0; c < channels; ++c)
                        out[(size_t) c] = output.getWritePointer (c) + (produced - skip);
                }
                else
                {
                    for (int c = 0; c < channels; ++c)
                        out[(size_t) c] = scratch.getWritePointer (c);
                }

                const auto got = stretcher.retrieve (out.data(), count);

                if (got == 0)
                    return false;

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
        gather (start, count);
        stretcher.process (in.data(), count, start + count >= inLength);

        if (! drain())
            return false;
    }

    // After the final block everything is available; -1 marks the end.
    for (int attempts = 0; stretcher.available() != -1; ++attempts)
    {
        // The attempt limit keeps a stretcher that never reports -1 from looping forever.
        if (attempts > 64 || stopRequested() || ! drain())
            return false;
    }

    // Succeeds only if exactly wanted frames came out, so output is filled from skip to skip +
    // outLength.
    return produced == wanted && allFinite (output);
}
} // namespace

bool PreviewStretcher::render (const juce::AudioBuffer<float>& input,
                               double sampleRate,
                               int semitones,
                               bool circular,
                               juce::AudioBuffer<float>& output,
                               const std::function<bool()>& shouldStop,
                               Engine engine)
{
    activeRenders.fetch_add (1);
    // The destructor lowers the count on every exit, including the exception path.
    const struct Done { ~Done() { activeRenders.fetch_sub (1); } } done;

    try
    {
        return stretch (input, sampleRate, semitones, circular, output, shouldStop, engine);
    }
    catch (...)
    {
        // The library reports trouble only by throwing (allocation among others).
        return false;
    }
}

int PreviewStretcher::rendersInProgress()
{
    return activeRenders.load();
}

} // namespace tovarine
