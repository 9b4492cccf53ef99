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
              juce::AudioBuffer<float>& output,
              const std::function<bool()>& shouldStop,
              PreviewStretcher::Engine engine)
{
    const auto channels = input.getNumChannels();
    const auto outLength = (size_t) output.getNumSamples();

    if (channels < 1 || output.getNumChannels() != channels || outLength == 0 || input.getNumSamples() < 1
        || ! allFinite (input))
        return false;

    // A short clip is padded with silence (stretched along with it) and the result trimmed.
    const juce::AudioBuffer<float>* source = &input;
    juce::AudioBuffer<float> padded;
    auto inLength = (size_t) input.getNumSamples();
    auto wanted = outLength;

    if (inLength < (size_t) PreviewStretcher::minimumInputFrames)
    {
        const auto ratio = (double) outLength / (double) inLength;
        padded.setSize (channels, PreviewStretcher::minimumInputFrames);
        padded.clear();

        for (int c = 0; c < channels; ++c)
            padded.copyFrom (c, 0, input, c, 0, (int) inLength);

        source = &padded;
        inLength = (size_t) PreviewStretcher::minimumInputFrames;
        wanted = std::max (outLength, (size_t) std::llround (ratio * (double) inLength));
    }

    const auto rate = (size_t) std::max (1L, std::lround (sampleRate > 0.0 ? sampleRate : 44100.0));
    RubberBandStretcher stretcher (rate, (size_t) channels, optionsFor (engine),
                                   (double) wanted / (double) inLength,
                                   std::pow (2.0, semitones / 12.0));
    stretcher.setExpectedInputDuration (inLength);
    stretcher.setMaxProcessSize ((size_t) PreviewStretcher::blockFrames);

    const auto stopRequested = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };

    std::vector<const float*> in ((size_t) channels);
    const auto feedPointers = [&] (size_t start)
    {
        for (int c = 0; c < channels; ++c)
            in[(size_t) c] = source->getReadPointer (c) + start;
    };

    // The library needs the study pass and the process pass fed in blocks: one long call
    // returns only part of the output.
    for (size_t start = 0; start < inLength; start += (size_t) PreviewStretcher::blockFrames)
    {
        if (stopRequested())
            return false;

        const auto count = std::min ((size_t) PreviewStretcher::blockFrames, inLength - start);
        feedPointers (start);
        stretcher.study (in.data(), count, start + count >= inLength);
    }

    // Frames past outLength (padding) land in a scratch buffer and are dropped.
    juce::AudioBuffer<float> scratch (channels, PreviewStretcher::blockFrames);
    std::vector<float*> out ((size_t) channels);
    size_t produced = 0;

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
                size_t count = 0;

                if (produced < outLength)
                {
                    count = std::min (remaining, outLength - produced);

                    for (int c = 0; c < channels; ++c)
                        out[(size_t) c] = output.getWritePointer (c) + produced;
                }
                else
                {
                    count = std::min (remaining, (size_t) scratch.getNumSamples());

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
        feedPointers (start);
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

    return produced == wanted && allFinite (output);
}
} // namespace

bool PreviewStretcher::render (const juce::AudioBuffer<float>& input,
                               double sampleRate,
                               int semitones,
                               juce::AudioBuffer<float>& output,
                               const std::function<bool()>& shouldStop,
                               Engine engine)
{
    activeRenders.fetch_add (1);
    const struct Done { ~Done() { activeRenders.fetch_sub (1); } } done;

    try
    {
        return stretch (input, sampleRate, semitones, output, shouldStop, engine);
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
