/*
 * Turns downloaded preview bodies into PreviewClips in one of two ways. decodePreview decodes a
 * whole body at once: it tries libsndfile first and falls back to MP3 through Mpg123AudioFormat.
 * openFrames opens the same decoders without decoding anything, allocates an empty clip at full
 * length, and leaves a FrameReader to fill it slice by slice. FrameReader keeps the decoded frames
 * as sorted, non-touching [start, end) ranges. A run that wraps around the end, or restarts
 * elsewhere after moveTo, therefore skips frames it already has. Both paths apply the same size
 * and shape checks, and silenceTheRest zero-fills the gaps and marks a streamed clip complete.
 */
#include "media/PreviewDecoder.h"

#include "engine/PreviewLevel.h"
#include "media/Mpg123AudioFormat.h"
#include "service/BackgroundJobs.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace tovarine::previews
{

namespace
{
// MP3 goes through libmpg123 (gapless); the framework's own MP3 reader keeps the encoder
// delay and padding.
Mpg123AudioFormat& mp3Decoder()
{
    // A single format object is shared by every MP3 decode.
    static ProcessStatic<Mpg123AudioFormat> format;
    return format.get();
}

// Accepts one or two channels and a rate greater than 0 and no higher than 768000.
bool isPlayableShape (int channels, double sampleRate)
{
    // A clip's rate sets its playback step on the audio thread.
    return channels >= 1 && channels <= 2 && sampleRate > 0.0 && sampleRate <= maxSampleRate;
}

std::shared_ptr<const BridgeAudioProcessor::PreviewClip> makeClip (juce::AudioBuffer<float>&& audio, double sampleRate,
                                                                  double bpm, bool isLoop, bool isOneShot)
{
    // Its samples go to the host's mix.
    if (audio.getNumSamples() < 1 || ! isPlayableShape (audio.getNumChannels(), sampleRate) || ! allFinite (audio))
        return {};

    // The clip is created only after every check has passed, and the audio is moved into it rather
    // than copied.
    auto clip = std::make_shared<BridgeAudioProcessor::PreviewClip>();
    clip->audio = std::move (audio);
    clip->sampleRate = sampleRate;
    clip->bpm = bpm;
    clip->isLoop = isLoop;
    clip->isOneShot = isOneShot;
    return clip;
}

std::unique_ptr<juce::AudioFormatReader> openMp3 (const juce::MemoryBlock& body)
{
    // The memory stream refers to the body without copying it, so the body must outlive the
    // reader. If opening fails, the reader deletes the stream.
    return std::unique_ptr<juce::AudioFormatReader> (mp3Decoder().createReaderFor (new juce::MemoryInputStream (body, false), true));
}

// Fits a reader's whole output in memory; the length is counted frame by frame, not taken from a tag.
bool fitsInMemory (juce::int64 samples, juce::int64 channels)
{
    // Example: 10 s of stereo at 48000 Hz needs 2 × 4 × 480000 = 3840000 bytes.
    return samples >= 1 && channels >= 1 && channels <= 2
        && channels * (juce::int64) sizeof (float) * samples <= (juce::int64) BridgeAudioProcessor::maximumClipBytes;
}

std::shared_ptr<const BridgeAudioProcessor::PreviewClip> decodeMp3 (const juce::MemoryBlock& body, double bpm,
                                                                   bool isLoop, bool isOneShot,
                                                                   const std::function<bool()>& shouldStop)
{
    const auto reader = openMp3 (body);

    if (reader == nullptr)
        return {};

    const auto samples = reader->lengthInSamples;
    const auto channels = (juce::int64) reader->numChannels;

    if (! fitsInMemory (samples, channels))
        return {};

    // The buffer is allocated at its full length once, and each slice is written into it at the
    // slice's own offset.
    juce::AudioBuffer<float> audio ((int) channels, (int) samples);

    // In slices, so a load that is no longer wanted stops part-way through a long file.
    constexpr int sliceFrames = 1 << 16;

    for (juce::int64 start = 0; start < samples; start += sliceFrames)
    {
        // Either the background job stopping or the caller's own check abandons the decode.
        if (BackgroundJobs::shouldStop() || (shouldStop != nullptr && shouldStop()))
            return {};

        const auto count = (int) juce::jmin ((juce::int64) sliceFrames, samples - start);

        if (! reader->read (&audio, (int) start, count, start, true, true))
            return {};
    }

    return makeClip (std::move (audio), reader->sampleRate, bpm, isLoop, isOneShot);
}
} // namespace

std::shared_ptr<const BridgeAudioProcessor::PreviewClip> decodePreview (const juce::MemoryBlock& body, double bpm,
                                                                       bool isLoop, bool isOneShot,
                                                                       const std::function<bool()>& shouldStop)
{
    if (body.getSize() == 0)
        return {};

    try
    {
        // WAV, AIFF, FLAC and Ogg-Vorbis recognise their own headers exactly; an MP3
        // decoder searches for frame syncs, so it comes last.
        SndfileAudio decoded;

        // Three outcomes: decoded, refused (libsndfile recognised the body but will not take it,
        // so MP3 is not tried), and notThisDecoder, which falls through to MP3.
        switch (readWithSndfile (body.getData(), body.getSize(), BridgeAudioProcessor::maximumClipBytes, decoded, shouldStop))
        {
            case SndfileVerdict::decoded:
                return makeClip (std::move (decoded.samples), decoded.sampleRate, bpm, isLoop, isOneShot);
            case SndfileVerdict::refused:
                return {};
            case SndfileVerdict::notThisDecoder:
                break;
        }

        return decodeMp3 (body, bpm, isLoop, isOneShot, shouldStop);
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

bool FrameReader::read (juce::int64 frames)
{
    auto& audio = clip->audio;
    const auto total = length();

    while (frames > 0 && done < total)
    {
        // The run wraps around the clip's end. Example: total 100000, first 90000 and 65536 frames
        // asked. First at = 90000 with count 10000, then at = 0 with count 55536.
        const auto at = (first + done) % total;
        auto count = juce::jmin (sliceFrames, frames, total - at, total - done);
        auto passedOver = false;

        // Decoded before: joined to this run as it is. Otherwise up to the next decoded part.
        for (const auto& [start, end] : decoded)
        {
            if (at >= start && at < end)
            {
                // A range that is already decoded moves done to its end without spending any of
                // the requested frames.
                done += juce::jmin (end - at, total - done);
                passedOver = true;
                break;
            }

            if (start > at)
            {
                // The ranges are sorted, so the first one starting after `at` is the nearest. The
                // read stops short of it so that frame is not decoded twice.
                count = juce::jmin (count, start - at);
                break;
            }
        }

        if (passedOver)
            continue;

        // Each slice is decoded in place at its own offset, by whichever decoder opened the body.
        if (! (mp3 != nullptr ? mp3->read (&audio, (int) at, (int) count, at, true, true)
                              : sndfile.read (at, audio, (int) at, (int) count)))
            return false;

        // Only the slice just decoded is checked. One non-finite sample fails the whole read, and
        // that slice is not marked as decoded.
        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            const auto* samples = audio.getReadPointer (c, (int) at);

            for (juce::int64 i = 0; i < count; ++i)
                if (! std::isfinite (samples[i]))
                    return false;
        }

        markDecoded (at, count);
        done += count;
        frames -= count;
    }

    return true;
}

// Example: with {[0,100), [200,300)}, calling markDecoded(100, 100) joins both neighbours into
// [0,300). decodedFrames adds count on the assumption that those frames were not decoded before,
// and read guarantees that.
void FrameReader::markDecoded (juce::int64 start, juce::int64 count)
{
    auto end = start + count;
    auto it = std::lower_bound (decoded.begin(), decoded.end(), std::make_pair (start, start));

    // Joined to the part before it and the one after it where they touch.
    if (it != decoded.begin() && std::prev (it)->second == start)
    {
        --it;
        start = it->first;
        it = decoded.erase (it);
    }

    if (it != decoded.end() && it->first == end)
    {
        end = it->second;
        it = decoded.erase (it);
    }

    decoded.insert (it, { start, end });
    decodedFrames += count;
}

void FrameReader::moveTo (juce::int64 frame)
{
    // The start is clamped into the clip. done is reset while the decoded ranges are kept.
    first = juce::jlimit ((juce::int64) 0, length() - 1, frame);
    done = 0;
}

bool FrameReader::isDecoded (juce::int64 frame) const
{
    for (const auto& [start, end] : decoded)
        if (frame >= start && frame < end)
            return true;

    return false;
}

bool FrameReader::reachesSoon (juce::int64 frame) const
{
    const auto total = length();
    // The distance forward from the run's current frame, wrapping around the end. Example: total
    // 100000, position 95000 and frame 10000 give -85000 + 100000 = 15000, which is within one
    // slice.
    auto ahead = frame - (first + done) % total;

    if (ahead < 0)
        ahead += total;

    return ahead < sliceFrames;
}

void FrameReader::silenceTheRest()
{
    juce::int64 from = 0;
    const auto total = length();

    const auto silence = [this] (juce::int64 start, juce::int64 end)
    {
        for (int c = 0; c < clip->audio.getNumChannels(); ++c)
            juce::FloatVectorOperations::clear (clip->audio.getWritePointer (c, (int) start), (int) (end - start));
    };

    // Each gap before a decoded range is zeroed. Then `from` moves past that range.
    for (const auto& [start, end] : decoded)
    {
        if (start > from)
            silence (from, start);

        from = end;
    }

    if (from < total)
        silence (from, total);

    // A single range covering the whole clip, so isComplete becomes true.
    decoded.assign (1, { 0, total });
    decodedFrames = total;
}

Opened openFrames (FrameReader& frames, const juce::MemoryBlock& body, double bpm, bool isLoop, bool isOneShot)
{
    if (body.getSize() == 0)
        return Opened::failed;

    juce::int64 samples = 0, channels = 0;
    double sampleRate = 0.0;

    // This opens the body and reads its header without decoding any frames.
    switch (frames.sndfile.open (body.getData(), body.getSize(), BridgeAudioProcessor::maximumClipBytes))
    {
        case SndfileVerdict::decoded:
            samples = frames.sndfile.length();
            channels = frames.sndfile.channels();
            sampleRate = frames.sndfile.sampleRate();
            break;
        case SndfileVerdict::refused:
            // libsndfile recognised the body but will not stream it, so the body is played only
            // after a whole decode.
            return Opened::readWhole;
        case SndfileVerdict::notThisDecoder:
            frames.mp3 = openMp3 (body);

            if (frames.mp3 == nullptr)
                return Opened::failed;

            samples = frames.mp3->lengthInSamples;
            channels = (juce::int64) frames.mp3->numChannels;
            sampleRate = frames.mp3->sampleRate;
            break;
    }

    // The same limits as a whole decode. A shape that would not play is refused before any frames
    // are allocated.
    if (! fitsInMemory (samples, channels) || ! isPlayableShape ((int) channels, sampleRate))
        return Opened::failed;

    auto clip = std::make_shared<BridgeAudioProcessor::PreviewClip>();
    // Allocated at full length before any frame is read, so each slice lands at its final offset.
    clip->audio.setSize ((int) channels, (int) samples);
    clip->sampleRate = sampleRate;
    clip->bpm = bpm;
    clip->isLoop = isLoop;
    clip->isOneShot = isOneShot;
    frames.clip = std::move (clip);
    return Opened::streaming;
}

} // namespace tovarine::previews
