/*
 * Provides a read-only JUCE audio format that decodes MP3 with libmpg123. libmpg123 reads the
 * caller's InputStream through callbacks. createReaderFor builds an Mpg123Reader and calls its
 * open method. open enables float output for every rate the library supports, scans the whole file
 * for an exact length, and rewinds to the start. readSamples then decodes in blocks straight into
 * the caller's channels. It seeks only when the requested start differs from decodePosition, so
 * reading sequentially continues from the last position. The library is initialised once per
 * process, before the first handle is created.
 */
#include "media/Mpg123AudioFormat.h"

#include <mpg123.h>

#include <climits>
#include <limits>
#include <mutex>
#include <vector>

namespace tovarine
{

namespace
{
// std::call_once makes concurrent first calls from several threads wait for a single mpg123_init.
void initialiseLibrary()
{
    // A no-op in current libmpg123, required (and not thread-safe) in older ones.
    static std::once_flag once;
    std::call_once (once, [] { mpg123_init(); });
}

// libmpg123 reads through these callbacks, so the reader decodes straight from the
// caller's stream (a memory block in the preview loader) without copying it.
mpg123_ssize_t readFromStream (void* handle, void* buffer, size_t count)
{
    auto* stream = static_cast<juce::InputStream*> (handle);
    // InputStream::read takes an int, so a larger request is capped at INT_MAX. The byte count or
    // error from the stream is passed back unchanged.
    return (mpg123_ssize_t) stream->read (buffer, (int) juce::jmin (count, (size_t) INT_MAX));
}

off_t seekInStream (void* handle, off_t offset, int whence)
{
    auto* stream = static_cast<juce::InputStream*> (handle);
    // With SEEK_SET the offset is used as it is. SEEK_CUR adds the current position. SEEK_END
    // needs the stream's total length and fails if that is unknown.
    juce::int64 target = offset;

    if (whence == SEEK_CUR)
        target += stream->getPosition();
    else if (whence == SEEK_END)
    {
        const auto total = stream->getTotalLength();

        if (total < 0)
            return -1;

        target += total;
    }

    // A negative target or a failed setPosition is reported as -1. On success the new position is
    // returned.
    if (target < 0 || ! stream->setPosition (target))
        return -1;

    return (off_t) stream->getPosition();
}

class Mpg123Reader : public juce::AudioFormatReader
{
public:
    // The base class takes the stream as its input and deletes it when the reader is destroyed.
    // createReaderFor relies on that.
    explicit Mpg123Reader (juce::InputStream* source)
        : AudioFormatReader (source, Mpg123AudioFormat::formatName)
    {
    }

    ~Mpg123Reader() override
    {
        // The handle is still null when open failed before mpg123_new succeeded.
        if (handle != nullptr)
        {
            mpg123_close (handle);
            mpg123_delete (handle);
        }
    }

    bool open()
    {
        initialiseLibrary();

        // libmpg123's reader addresses the body with off_t, which is 32 bits on Windows: a body
        // it could not seek through is refused rather than misread.
        if (input->getTotalLength() > (juce::int64) std::numeric_limits<off_t>::max())
            return false;

        int error = MPG123_OK;
        handle = mpg123_new (nullptr, &error);

        if (handle == nullptr)
            return false;

        mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);

        // Float output at whatever rate and channel count the file has.
        mpg123_format_none (handle);
        // Every output format is cleared, then 32-bit float mono and stereo are enabled at each
        // rate the library lists. As a result the decoder outputs float samples at the file's own
        // rate and channel count.
        const long* rates = nullptr;
        size_t numRates = 0;
        mpg123_rates (&rates, &numRates);

        for (size_t i = 0; i < numRates; ++i)
            mpg123_format (handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

        if (mpg123_replace_reader_handle (handle, readFromStream, seekInStream, nullptr) != MPG123_OK
            || mpg123_open_handle (handle, input) != MPG123_OK)
            return false;

        long rate = 0;
        int channels = 0, encoding = 0;

        // Anything other than float output at a positive rate with one or two channels is refused.
        if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK
            || encoding != MPG123_ENC_FLOAT_32 || rate <= 0 || channels < 1 || channels > 2)
            return false;

        // Counts every frame, so the length is exact even without a Xing/LAME tag.
        if (mpg123_scan (handle) != MPG123_OK)
            return false;

        const auto length = mpg123_length (handle);

        if (length <= 0)
            return false;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = (juce::int64) length;

        // The scan moved the read position. Rewinding makes the first decoded frame frame 0, which
        // matches decodePosition.
        if (mpg123_seek (handle, 0, SEEK_SET) != 0)
            return false;

        decodePosition = 0;
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // This helper zeroes whatever lies beyond lengthInSamples and reduces numSamples to what
        // is left. A read starting at or past the end therefore arrives here as 0.
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile, numSamples, lengthInSamples);

        if (numSamples <= 0)
            return true;

        // A read that continues from the last one decodes on without seeking. Any other start
        // seeks, and the position the library actually reached becomes decodePosition.
        if (startSampleInFile != decodePosition)
        {
            if (startSampleInFile > (juce::int64) std::numeric_limits<off_t>::max())
                return false;

            const auto reached = mpg123_seek (handle, (off_t) startSampleInFile, SEEK_SET);

            if (reached < 0)
                return false;

            decodePosition = reached;
        }

        const auto channels = (int) numChannels;
        int done = 0;

        while (done < numSamples)
        {
            // Example: 20000 stereo frames are decoded in blocks of 8192, 8192 and 3616, so
            // scratch never grows past 16384 floats.
            const auto wanted = juce::jmin (numSamples - done, blockFrames);
            scratch.resize ((size_t) (wanted * channels));
            size_t bytes = 0;
            const auto result = mpg123_read (handle, reinterpret_cast<unsigned char*> (scratch.data()),
                                             scratch.size() * sizeof (float), &bytes);
            // Interleaved bytes become whole frames: 65536 bytes in stereo are 65536 / 8 = 8192
            // frames.
            const auto frames = (int) (bytes / (sizeof (float) * (size_t) channels));

            for (int c = 0; c < numDestChannels; ++c)
            {
                if (destChannels[c] == nullptr)
                    continue;

                // The int pointers hold floats, because the reader declares usesFloatingPointData.
                auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + done;

                // Destination channels beyond the file's own are filled with silence, so a mono
                // file read into stereo has a silent right channel.
                if (c < channels)
                    for (int i = 0; i < frames; ++i)
                        dest[i] = scratch[(size_t) (i * channels + c)];
                else
                    juce::FloatVectorOperations::clear (dest, frames);
            }

            done += frames;
            decodePosition += frames;

            // Zero frames with MPG123_NEW_FORMAT or MPG123_OK loops and tries again. MPG123_DONE
            // ends the read. Any other code that yields no frames makes the read fail.
            if (result == MPG123_DONE || (frames == 0 && result != MPG123_NEW_FORMAT && result != MPG123_OK))
            {
                if (result != MPG123_DONE)
                    return false;

                // The file ended early: the rest reads as silence.
                for (int c = 0; c < numDestChannels; ++c)
                    if (destChannels[c] != nullptr)
                        juce::FloatVectorOperations::clear (reinterpret_cast<float*> (destChannels[c])
                                                                + startOffsetInDestBuffer + done,
                                                            numSamples - done);
                break;
            }
        }

        return true;
    }

private:
    static constexpr int blockFrames = 8192;

    mpg123_handle* handle = nullptr;
    // The frame that the next mpg123_read will produce.
    juce::int64 decodePosition = 0;
    // Interleaved decode buffer, reused from call to call.
    std::vector<float> scratch;
};
} // namespace

Mpg123AudioFormat::Mpg123AudioFormat() : AudioFormat (formatName, ".mp3") {}

Mpg123AudioFormat::~Mpg123AudioFormat() = default;

juce::Array<int> Mpg123AudioFormat::getPossibleSampleRates()
{
    // The nine sample rates that MPEG-1, 2 and 2.5 define for layer III.
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

juce::Array<int> Mpg123AudioFormat::getPossibleBitDepths()
{
    // No bit depths are listed, because this format cannot write files.
    return {};
}

juce::AudioFormatReader* Mpg123AudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    auto reader = std::make_unique<Mpg123Reader> (sourceStream);

    // From here on the reader owns the stream.
    if (reader->open())
        return reader.release();

    // Clearing input keeps the reader's destructor from deleting a stream that the caller asked to
    // keep.
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

} // namespace tovarine
