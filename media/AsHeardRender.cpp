/*
 * Renders a downloaded sample the way the preview plays it and stores the result as a WAV file.
 * planAsHeard limits the request to what the preview applies, and the resulting target name
 * encodes the tempo and the transposition. renderAsHeard uses that plan to return early: it hands
 * back the original when nothing changes, or a finished render when one already exists. Otherwise
 * it decodes the file, stretches it, fits it to the bar count from asHeardLengths, brings the peak
 * within range, and writes a partial file that is renamed into place. Progress runs 0–0.1 while
 * reading, 0.1–0.9 while stretching and 0.9–1 while writing. A stop returns a result that is not
 * ok and has no error text.
 */
#include "media/AsHeardRender.h"

#include "engine/PluginProcessor.h"
#include "media/PreviewLoader.h"
#include "engine/PreviewStretcher.h"
#include "service/ApiClient.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace tovarine
{

namespace
{
// Also sets the byte count checked after writing: 3 bytes per sample.
constexpr int wavBits = 24;
// At 44100 Hz this is lround(220.5) = 221 frames of fade.
constexpr double fadeSeconds = 0.005;
// A render whose peak is above this is scaled so that its peak equals it exactly.
constexpr float fullScale = 0.999f;
// The stop check and the progress report happen once per block of this many frames.
constexpr int writeBlockFrames = 65536;

// The stretcher's best offline settings, chosen by measurement (bench/media/AsHeardBenchmarks.cpp,
// an 8 s loop 120 -> 100 BPM, +3): the finer engine with its short window, over the whole
// clip at once. Its standard window cost three times as much and placed clicks later; the
// faster engine placed clicks 8 ms off the beat, bent a steady tone by 7 cents and made its
// level wobble four times as much.
constexpr auto offlineEngine = PreviewStretcher::Engine::finerShortWindow;

// Shared message for failures with no more specific cause: limits on length, a failed stretch or
// running out of memory.
juce::String renderFailure (const juce::String& title)
{
    return "Could not render " + title + " as heard.";
}
} // namespace

AsHeardPlan planAsHeard (const AsHeardRequest& request)
{
    AsHeardPlan plan;
    // The transposition is clamped to one octave, so a request of 15 becomes 12.
    plan.semitones = juce::jlimit (-12, 12, request.semitones);

    // Only a loop with a finite, positive catalogue tempo and host tempo gets a host tempo. It is
    // rounded to a hundredth and kept within 1..999, so 123.456 becomes 123.46. Any other request
    // keeps 0, which means no stretch.
    if (request.isLoop && request.bpm > 0.0 && std::isfinite (request.bpm) && request.hostTempo > 0.0
        && std::isfinite (request.hostTempo))
        plan.hostTempo = juce::jlimit (1.0, 999.0, std::round (request.hostTempo * 100.0) / 100.0);

    // Tempos that differ by less than 0.1 % do not count as a stretch. For example, 120 against
    // 120.05 gives a ratio off by 0.00042. The plan still carries that host tempo in the target
    // name.
    const bool stretches = plan.hostTempo > 0.0 && std::abs (request.bpm / plan.hostTempo - 1.0) >= 0.001;
    plan.changesSound = plan.semitones != 0 || stretches;
    // The name depends on the id, title, tempo and transposition, so each distinct plan gets its
    // own file and an existing one can be reused.
    plan.target = ApiClient::renderTargetFile (request.soundId, request.title, plan.hostTempo, plan.semitones);
    return plan;
}

AsHeardLengths asHeardLengths (juce::int64 sourceFrames, double sampleRate, double bpm, double hostTempo)
{
    // Invalid input or no host tempo keeps the source length, so a sample that is only transposed
    // is not resized.
    if (sourceFrames < 1 || sampleRate <= 0.0 || bpm <= 0.0 || hostTempo <= 0.0)
        return { sourceFrames, sourceFrames };

    // Example: 8 s at 44100 Hz and 120 BPM gives 16 beats, which is 4 bars, so wholeBeats is 16.
    const auto beats = (double) sourceFrames / sampleRate * bpm / 60.0;
    const auto bars = std::round (beats / 4.0);
    // A loop shorter than a bar keeps its whole beats.
    const auto wholeBeats = bars >= 1.0 ? 4.0 * bars : juce::jmax (1.0, std::round (beats));
    const auto delivered = (juce::int64) std::llround (wholeBeats * 60.0 / hostTempo * sampleRate);
    const auto natural = (juce::int64) std::llround ((double) sourceFrames * bpm / hostTempo);

    // Example at a host tempo of 100: 8.1 s at 120 BPM gives natural 428652 and delivered 423360.
    // They differ by 5292, which is within 2 % (8467), so both become 423360. With 9 s, 18 beats
    // rounds to 5 bars: delivered is 529200 and natural is 476280, which is beyond 2 %, so the
    // render is padded.
    if (std::abs ((double) (natural - delivered)) <= 0.02 * (double) delivered)
        return { delivered, delivered };

    return { natural, delivered };
}

AsHeardResult renderAsHeard (const AsHeardRequest& request, const std::function<void (double)>& onProgress,
                             const std::function<bool()>& shouldStop)
{
    AsHeardResult result;
    const auto plan = planAsHeard (request);
    // Clamps the progress value and allows an empty callback.
    const auto report = [&onProgress] (double progress)
    {
        if (onProgress != nullptr)
            onProgress (juce::jlimit (0.0, 1.0, progress));
    };
    // An empty shouldStop never stops the render.
    const auto stopped = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };

    if (! request.original.existsAsFile())
    {
        result.error = "The downloaded file of " + request.title + " is gone. Download it again to drag it.";
        return result;
    }

    // The original is the answer when nothing changes. No progress is reported and no file is
    // touched.
    if (! plan.changesSound)
    {
        result.ok = true;
        result.file = request.original;
        return result;
    }

    // A render already finished for this plan and this original is reused without decoding
    // anything.
    if (ApiClient::isFinishedRender (plan.target, request.original))
    {
        report (1.0);
        result.ok = true;
        result.file = plan.target;
        return result;
    }

    report (0.0);
    const auto size = request.original.getSize();
    juce::MemoryBlock body;

    // Rejects an empty file, a file over the source limit, a read failure, and a file whose size
    // changed between the size query and the read.
    if (size <= 0 || size > maxAsHeardSourceBytes || ! request.original.loadFileAsData (body) || (juce::int64) body.getSize() != size)
    {
        result.error = "The downloaded file of " + request.title + " could not be read.";
        return result;
    }

    // Calling with isOneShot = !isLoop marks each sample as either a loop or a one-shot. The body
    // is released right away, so it does not stay in memory during the stretch.
    const auto source = previews::decodePreview (body, request.bpm, request.isLoop, ! request.isLoop);
    body.reset();

    // A decode cut short by a stop also comes back empty. Checking the stop first keeps it from
    // being reported as an unreadable file.
    if (stopped())
        return result;

    if (source == nullptr)
    {
        result.error = "The downloaded file of " + request.title + " could not be read.";
        return result;
    }

    report (0.1);
    const auto channels = source->audio.getNumChannels();
    const auto rate = source->sampleRate;
    const auto lengths = asHeardLengths (source->audio.getNumSamples(), rate, request.bpm, plan.hostTempo);
    // Frames per channel that fit the clip limit as floats. Both the stretched buffer and the
    // delivered buffer are held to this.
    const auto maxFrames = (juce::int64) (BridgeAudioProcessor::maximumClipBytes / ((size_t) channels * sizeof (float)));

    if (lengths.stretched > maxFrames || lengths.delivered > maxFrames || lengths.delivered < 1)
    {
        result.error = renderFailure (request.title);
        return result;
    }

    juce::AudioBuffer<float> output;

    try
    {
        juce::AudioBuffer<float> stretched (channels, (int) lengths.stretched);

        // The stretcher asks between its blocks whether to go on: that counts its progress.
        const auto blocks = 2.0 * std::ceil ((double) (source->audio.getNumSamples() + 2 * PreviewStretcher::contextFrames)
                                             / PreviewStretcher::blockFrames);
        int asked = 0;
        const auto keepGoing = [&]
        {
            report (0.1 + 0.8 * juce::jmin (1.0, ++asked / blocks));
            return stopped();
        };

        // A failure caused by a stop leaves the error empty, just like the other stop paths.
        if (! PreviewStretcher::render (source->audio, rate, plan.semitones, request.isLoop, stretched, keepGoing, offlineEngine))
        {
            if (! stopped())
                result.error = renderFailure (request.title);

            return result;
        }

        // Cut or padded to the whole bars; a cut ends with a short fade, not a click.
        output.setSize (channels, (int) lengths.delivered);
        // Frames after the kept part stay zero, and that is the padding up to the whole bars.
        output.clear();
        // Example from the 9 s loop: 476280 frames are kept and the last 52920 are silence.
        const auto kept = (int) juce::jmin (lengths.stretched, lengths.delivered);

        for (int c = 0; c < channels; ++c)
            output.copyFrom (c, 0, stretched, c, 0, kept);

        if (lengths.stretched > lengths.delivered)
        {
            // The fade ends exactly at the cut and is never longer than what was kept.
            const auto fade = juce::jmin (kept, (int) std::lround (fadeSeconds * rate));
            output.applyGainRamp (kept - fade, fade, 1.0f, 0.0f);
        }
    }
    catch (const std::bad_alloc&)
    {
        result.error = renderFailure (request.title);
        return result;
    }

    // The peak is measured across all channels. A peak of 1.2 gives a gain of 0.999 / 1.2 ≈
    // 0.8325.
    const auto peak = output.getMagnitude (0, output.getNumSamples());

    if (peak > fullScale)
        output.applyGain (fullScale / peak);

    if (stopped())
        return result;

    report (0.9);

    // The folder is created on demand, and failing to create it stops the render before any file
    // is opened.
    if (! ApiClient::renderFolder().createDirectory().wasOk())
    {
        result.error = "Cannot create Downloads/Tovarine Sounds/Rendered. Check folder permissions.";
        return result;
    }

    const auto partial = ApiClient::partialFileFor (plan.target);

    // Gone on every path that does not move it into place.
    const struct RemovePartial
    {
        juce::File file;
        // This runs on every return from here on, including a stop in the middle of writing, so a
        // partial file is never left behind under its hidden name.
        ~RemovePartial() { file.deleteFile(); }
    } removePartial { partial };

    bool written = false;
    {
        // The stream stays in this unique_ptr until a writer takes it. If no writer is made, it is
        // destroyed when this scope closes.
        auto stream = std::make_unique<juce::FileOutputStream> (partial);

        if (stream->failedToOpen())
        {
            result.error = "The render of " + request.title + " could not be saved. Check folder permissions.";
            return result;
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels,
                                                                              wavBits, {}, 0));

        if (writer != nullptr)
        {
            stream.release(); // the writer owns it now
            written = true;

            // The loop ends at the first failed write or after the last block.
            for (int start = 0; start < output.getNumSamples() && written; start += writeBlockFrames)
            {
                // Returning here destroys the writer first, and then the partial file is deleted.
                if (stopped())
                    return result;

                const auto count = juce::jmin (writeBlockFrames, output.getNumSamples() - start);
                written = writer->writeFromAudioSampleBuffer (output, start, count);
                report (0.9 + 0.1 * (double) (start + count) / output.getNumSamples());
            }
        }
    }

    // The writer finished the header when it went; a short file is a full disk.
    const auto dataBytes = (juce::int64) output.getNumSamples() * channels * (wavBits / 8);

    // `written` is also false when no writer could be created. Only a complete file is renamed
    // onto the target.
    if (! written || partial.getSize() < dataBytes + 44 || ! partial.replaceFileIn (plan.target))
    {
        result.error = "The render of " + request.title + " could not be saved. Check free disk space.";
        return result;
    }

    report (1.0);
    result.ok = true;
    result.file = plan.target;
    return result;
}

} // namespace tovarine
