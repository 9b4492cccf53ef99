/*
 * Decodes audio bodies held in memory with libsndfile, through a virtual file that reads straight
 * from the caller's bytes. readWithSndfile decodes a whole body into a float buffer that grows as
 * frames arrive. SndfileStream instead opens a body once and reads ranges of frames on request,
 * seeking only when a range does not continue the last read. Both accept only mono or stereo
 * bodies in the formats isPreviewFormat allows. Other formats get notThisDecoder, while bodies of
 * an accepted format that fail the limits get refused. The bytes must outlive a stream, which
 * keeps only a pointer to them.
 */
#include "media/SndfileReader.h"

#include "service/BackgroundJobs.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tovarine
{

namespace
{
// The body as libsndfile's virtual file.
struct MemoryFile
{
    const char* data;
    sf_count_t size;
    // Stays within [0, size]: seekFile refuses moves outside it, and readFile advances only by
    // bytes it copied.
    sf_count_t position = 0;
};

sf_count_t fileLength (void* user) { return static_cast<MemoryFile*> (user)->size; }

sf_count_t seekFile (sf_count_t offset, int whence, void* user)
{
    auto* file = static_cast<MemoryFile*> (user);
    // Offsets count from the current position, from the end, or from the start for SEEK_SET and
    // any other whence.
    const auto base = whence == SEEK_CUR ? file->position : (whence == SEEK_END ? file->size : 0);

    // Moves past the end or before the start fail with -1 and leave the position as it was.
    // Writing the test as base > size - offset keeps base + offset from overflowing. For example,
    // with size 100 and position 90, SEEK_CUR +20 fails because 90 > 80.
    if ((offset > 0 && base > file->size - offset) || base + offset < 0)
        return -1;

    file->position = std::min (base + offset, file->size);
    return file->position;
}

sf_count_t readFile (void* destination, sf_count_t count, void* user)
{
    auto* file = static_cast<MemoryFile*> (user);
    // Clamped to what remains and never negative. For example, a 100-byte body at position 96
    // asked for 10 bytes gives 4, and at the end gives 0.
    const auto available = std::max<sf_count_t> (0, std::min (count, file->size - file->position));

    if (available > 0)
        std::memcpy (destination, file->data + file->position, (size_t) available);

    file->position += available;
    return available;
}

// Reports zero bytes written; both users open the file with SFM_READ.
sf_count_t writeFile (const void*, sf_count_t, void*) { return 0; }
sf_count_t tellFile (void* user) { return static_cast<MemoryFile*> (user)->position; }

bool isPreviewFormat (int format)
{
    const auto type = format & SF_FORMAT_TYPEMASK;
    const auto encoding = format & SF_FORMAT_SUBMASK;
    const bool pcm = encoding == SF_FORMAT_PCM_S8 || encoding == SF_FORMAT_PCM_U8 || encoding == SF_FORMAT_PCM_16
                  || encoding == SF_FORMAT_PCM_24 || encoding == SF_FORMAT_PCM_32;

    switch (type)
    {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_AIFF:
            // WAV and AIFF accept integer PCM, float or double; FLAC accepts only integer PCM; Ogg
            // accepts only Vorbis.
            return pcm || encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE;
        case SF_FORMAT_FLAC:
            return pcm;
        case SF_FORMAT_OGG:
            return encoding == SF_FORMAT_VORBIS;
        default:
            return false;
    }
}

// Bytes a sample takes in the body, 0 for a compressed encoding.
int uncompressedSampleBytes (int format)
{
    // SndfileStream::open uses this to check that the body can hold its declared frames; for
    // example, PCM_24 takes 3 bytes.
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

struct FileCloser
{
    // Deleter for unique_ptr, so every return path closes the handle.
    void operator() (SNDFILE* file) const { sf_close (file); }
};
} // namespace

SndfileVerdict readWithSndfile (const void* data, size_t size, size_t maxSampleBytes, SndfileAudio& out,
                                const std::function<bool()>& shouldStop)
{
    if (data == nullptr || size == 0)
        return SndfileVerdict::notThisDecoder;

    MemoryFile memory { static_cast<const char*> (data), (sf_count_t) size };
    SF_VIRTUAL_IO io { fileLength, seekFile, readFile, writeFile, tellFile };
    SF_INFO info {};
    // libsndfile reads the header through the callbacks above and fills info with format,
    // channels, rate and frame count.
    std::unique_ptr<SNDFILE, FileCloser> file (sf_open_virtual (&io, SFM_READ, &info, &memory));

    if (file == nullptr || ! isPreviewFormat (info.format))
        return SndfileVerdict::notThisDecoder;

    if (info.channels < 1 || info.channels > 2 || info.samplerate < 1)
        return SndfileVerdict::refused;

    const auto channels = info.channels;
    // Frames that fit the sample limit as floats. For example, a limit of 8,000,000 bytes in
    // stereo gives 8,000,000 / 8 = 1,000,000 frames.
    const auto maxFrames = (sf_count_t) (maxSampleBytes / (sizeof (float) * (size_t) channels));

    // A declared length beyond the limit refuses the file; one within it sizes the buffer
    // without touching it, so a false claim costs address space, not memory. An unknown
    // length starts small and doubles.
    if (info.frames > maxFrames && info.frames != SF_COUNT_MAX)
        return SndfileVerdict::refused;

    // libsndfile reports an unknown length as SF_COUNT_MAX, and 0 is treated the same here. Both
    // start at 65,536 frames, or at maxFrames if that is smaller.
    const bool lengthKnown = info.frames > 0 && info.frames != SF_COUNT_MAX;
    auto capacity = lengthKnown ? info.frames : std::min<sf_count_t> (maxFrames, 1 << 16);

    try
    {
        juce::AudioBuffer<float> samples (channels, (int) capacity);
        constexpr sf_count_t chunkFrames = 4096;
        std::vector<float> interleaved ((size_t) (chunkFrames * channels));
        sf_count_t frames = 0;

        for (;;)
        {
            // A load nobody wants any more stops part-way through a long file.
            if (BackgroundJobs::shouldStop() || (shouldStop != nullptr && shouldStop()))
                return SndfileVerdict::refused;

            const auto got = sf_readf_float (file.get(), interleaved.data(), chunkFrames);

            if (got <= 0)
                break;

            // Growth doubles, capped at maxFrames. For example, capacity 65,536 full with 4,096
            // more gives max(131,072, 69,632) = 131,072. Once capacity reaches maxFrames, any
            // further data refuses the body, so a body that runs longer than its claim fails.
            if (frames + got > capacity)
            {
                if (capacity >= maxFrames)
                    return SndfileVerdict::refused;

                capacity = std::min (maxFrames, std::max (capacity * 2, frames + got));
                // Keeps the samples already decoded while the buffer grows.
                samples.setSize (channels, (int) capacity, true, false, false);
            }

            for (int c = 0; c < channels; ++c)
            {
                auto* destination = samples.getWritePointer (c, (int) frames);

                // Deinterleaves: sample i of channel c sits at index i * channels + c.
                for (sf_count_t i = 0; i < got; ++i)
                    destination[i] = interleaved[(size_t) (i * channels + c)];
            }

            frames += got;
        }

        // A decoding error reported by libsndfile, or no frames at all, refuses the body even when
        // some frames were read.
        if (sf_error (file.get()) != SF_ERR_NO_ERROR || frames < 1)
            return SndfileVerdict::refused;

        // Shorter than declared: keep only what was decoded.
        if (frames < capacity)
        {
            // Copies into a buffer of the exact length. For example, capacity 131,072 with 70,000
            // frames decoded keeps 70,000.
            juce::AudioBuffer<float> exact (channels, (int) frames);

            for (int c = 0; c < channels; ++c)
                exact.copyFrom (c, 0, samples, c, 0, (int) frames);

            samples = std::move (exact);
        }

        // `out` is written only on success; every refusal leaves it untouched.
        out.samples = std::move (samples);
        out.sampleRate = (double) info.samplerate;
        return SndfileVerdict::decoded;
    }
    catch (const std::bad_alloc&)
    {
        // A buffer too large to allocate refuses the body instead of throwing.
        return SndfileVerdict::refused;
    }
}

struct SndfileStream::File
{
    MemoryFile memory;
    SF_VIRTUAL_IO io { fileLength, seekFile, readFile, writeFile, tellFile };
    std::unique_ptr<SNDFILE, FileCloser> handle;
    std::vector<float> interleaved;
    // -1 means the libsndfile read position is unknown, which forces a seek before the next read.
    sf_count_t position = -1;
};

SndfileStream::SndfileStream() = default;
SndfileStream::~SndfileStream() = default;

SndfileVerdict SndfileStream::open (const void* data, size_t size, size_t maxSampleBytes)
{
    // Dropped first, so a failed open leaves no stream and read then returns false.
    file.reset();

    if (data == nullptr || size == 0)
        return SndfileVerdict::notThisDecoder;

    auto opened = std::make_unique<File>();
    opened->memory = { static_cast<const char*> (data), (sf_count_t) size };
    SF_INFO info {};
    opened->handle.reset (sf_open_virtual (&opened->io, SFM_READ, &info, &opened->memory));

    if (opened->handle == nullptr || ! isPreviewFormat (info.format))
        return SndfileVerdict::notThisDecoder;

    // Seeking is required, since read moves to arbitrary starts.
    if (info.channels < 1 || info.channels > 2 || info.samplerate < 1 || ! info.seekable)
        return SndfileVerdict::refused;

    const auto maxFrames = (sf_count_t) (maxSampleBytes / (sizeof (float) * (size_t) info.channels));

    if (info.frames < 1 || info.frames == SF_COUNT_MAX || info.frames > maxFrames)
        return SndfileVerdict::refused;

    // The buffer is sized by the declared length before the audio is read, so only where
    // the body must hold every frame of it: uncompressed samples, all there. A compressed
    // body's claim is only proved by decoding it whole.
    const auto bytesPerSample = uncompressedSampleBytes (info.format);

    // For example, a 16-bit stereo body of 400,000 bytes holds at most 100,000 frames, so a claim
    // of 200,000 is refused. Compressed encodings (0 bytes) are always refused here.
    if (bytesPerSample == 0 || info.frames > (sf_count_t) size / ((sf_count_t) bytesPerSample * info.channels))
        return SndfileVerdict::refused;

    numChannels = info.channels;
    rate = (double) info.samplerate;
    frames = info.frames;
    file = std::move (opened);
    return SndfileVerdict::decoded;
}

bool SndfileStream::read (juce::int64 start, juce::AudioBuffer<float>& destination, int destinationStart, int count)
{
    // The range must lie within [0, frames] and fit the destination. For example, with 1,000
    // frames, start 900 and count 200 fails.
    if (file == nullptr || start < 0 || count < 0 || start + count > frames || destination.getNumChannels() < numChannels
        || destinationStart < 0 || destinationStart + count > destination.getNumSamples())
        return false;

    // Consecutive slices continue from the last read without a seek.
    if (file->position != start)
    {
        if (sf_seek (file->handle.get(), start, SEEK_SET) != start)
            return false;

        file->position = start;
    }

    constexpr sf_count_t chunkFrames = 4096;
    file->interleaved.resize ((size_t) (chunkFrames * numChannels));

    for (int done = 0; done < count;)
    {
        const auto wanted = std::min<sf_count_t> (chunkFrames, count - done);
        const auto got = sf_readf_float (file->handle.get(), file->interleaved.data(), wanted);

        // After a short read the real position is unknown, so the next read seeks; the destination
        // may already hold part of this range.
        if (got != wanted)
        {
            file->position = -1;
            return false;
        }

        for (int c = 0; c < numChannels; ++c)
        {
            auto* samples = destination.getWritePointer (c, destinationStart + done);

            for (sf_count_t i = 0; i < got; ++i)
                samples[i] = file->interleaved[(size_t) (i * numChannels + c)];
        }

        done += (int) got;
        file->position += got;
    }

    return true;
}

} // namespace tovarine
