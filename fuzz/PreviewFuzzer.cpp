// Preview bodies through the decoder the loader uses; each target's corpus holds one
// format, so its mutations mostly stay within that format's decoder.
#include "FuzzCheck.h"
#include "media/PreviewLoader.h"
#include "media/SndfileReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace tovarine;

    // Bodies arrive in a memory block, as the download delivers them.
    const juce::MemoryBlock body (data, size);

    // The same body read a slice at a time, from its middle and then its start, as a preview
    // that plays while the rest is decoded.
    SndfileStream stream;

    if (stream.open (data, size, BridgeAudioProcessor::maximumClipBytes) == SndfileVerdict::decoded)
    {
        FUZZ_CHECK (stream.channels() >= 1 && stream.channels() <= 2 && stream.length() >= 1);
        juce::AudioBuffer<float> slice (stream.channels(), 4096);

        for (const auto start : { stream.length() / 2, (juce::int64) 0 })
            stream.read (start, slice, 0, (int) std::min<juce::int64> (slice.getNumSamples(), stream.length() - start));
    }

    // As a load decodes it while it plays: a part from the middle, then a jump to the start (a
    // seek), then the rest, never a frame twice.
    {
        auto frames = std::make_shared<previews::FrameReader>();

        if (previews::openFrames (*frames, body, 120.0, true, false) == previews::Opened::streaming)
        {
            const auto length = frames->length();
            frames->moveTo (length / 2);
            auto readable = frames->read (previews::FrameReader::sliceFrames);
            frames->moveTo (0);

            while (readable && ! frames->isComplete())
                readable = frames->read (previews::FrameReader::sliceFrames);

            if (! readable)
                frames->silenceTheRest();

            FUZZ_CHECK (frames->isComplete());
            const auto& audio = frames->clip->audio;

            for (int c = 0; c < audio.getNumChannels(); ++c)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    FUZZ_CHECK (std::isfinite (audio.getSample (c, i)));
        }
    }

    const auto clip = previews::decodePreview (body, 120.0, true, false);

    if (clip == nullptr)
        return 0;

    const auto& audio = clip->audio;
    FUZZ_CHECK (audio.getNumChannels() >= 1 && audio.getNumChannels() <= 2 && audio.getNumSamples() >= 1);
    FUZZ_CHECK ((size_t) audio.getNumChannels() * (size_t) audio.getNumSamples() * sizeof (float)
                <= BridgeAudioProcessor::maximumClipBytes);
    FUZZ_CHECK (clip->sampleRate > 0.0 && clip->sampleRate <= previews::maxSampleRate);

    // Finite at the file's own level (the processor keeps the mix within full scale).
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            FUZZ_CHECK (std::isfinite (audio.getSample (c, i)));

    return 0;
}
