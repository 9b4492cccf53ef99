/*
 * Builds test audio bodies. A shared writer helper encodes float buffers as WAV, AIFF, FLAC or Ogg
 * into memory, and LAME encodes MP3, with its tag frame patched in after the flush. A silent 8-bit
 * WAV is also written byte by byte. Evenly spaced decaying tones are synthesized, and the first
 * sample at or above a threshold is found, so decoded onsets can be checked.
 */
#include "media/AudioBodies.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <lame/lame.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace tovarine::test
{

namespace
{
std::string writeWith (juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double sampleRate, int bits,
                       int quality = 0)
{
    juce::MemoryBlock block;
    {
        // On success the writer owns this stream; when createWriterFor returns null the stream is
        // deleted below instead.
        auto* stream = new juce::MemoryOutputStream (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream, sampleRate, (unsigned int) audio.getNumChannels(), bits, {}, quality));

        if (writer == nullptr)
        {
            delete stream;
            return {};
        }

        // The inner scope ends right after this, so the writer is destroyed and has finished
        // writing before the block is copied out.
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return std::string ((const char*) block.getData(), block.getSize());
}
} // namespace

std::string encodeWav (const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample)
{
    juce::WavAudioFormat format;
    return writeWith (format, audio, sampleRate, bitsPerSample);
}

std::string encodeAiff (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::AiffAudioFormat format;
    return writeWith (format, audio, sampleRate, 16);
}

std::string encodeFlac (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::FlacAudioFormat format;
    return writeWith (format, audio, sampleRate, 16);
}

std::string encodeOgg (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::OggVorbisAudioFormat format;
    return writeWith (format, audio, sampleRate, 16, 5);
}

std::string encodeMp3 (const juce::AudioBuffer<float>& audio, int sampleRate)
{
    std::unique_ptr<lame_global_flags, decltype (&lame_close)> lame (lame_init(), &lame_close);
    const auto channels = audio.getNumChannels();
    const auto length = audio.getNumSamples();

    lame_set_in_samplerate (lame.get(), sampleRate);
    lame_set_out_samplerate (lame.get(), sampleRate);
    lame_set_num_channels (lame.get(), channels);
    lame_set_mode (lame.get(), channels == 1 ? MONO : JOINT_STEREO);
    lame_set_brate (lame.get(), 192);
    lame_set_quality (lame.get(), 5);
    lame_set_bWriteVbrTag (lame.get(), 1);

    if (lame_init_params (lame.get()) < 0)
        return {};

    // Leaves room above LAME's output for `length` samples plus the flush, e.g. 44100 samples give
    // 104584 bytes.
    std::vector<unsigned char> out ((size_t) length * 2 + 16384);
    // With one channel the right pointer is null and only channel 0 is read.
    auto written = lame_encode_buffer_ieee_float (lame.get(), audio.getReadPointer (0),
                                                  channels > 1 ? audio.getReadPointer (1) : nullptr, length,
                                                  out.data(), (int) out.size());
    if (written < 0)
        return {};

    // The flush appends its final frames into whatever space follows the `written` bytes.
    const auto flushed = lame_encode_flush (lame.get(), out.data() + written, (int) out.size() - written);

    if (flushed < 0)
        return {};

    out.resize ((size_t) (written + flushed));

    // The tag frame was reserved at the start of the stream; fill in the delay and padding now.
    unsigned char tag[4096];
    const auto tagBytes = lame_get_lametag_frame (lame.get(), tag, sizeof (tag));

    // The tag overwrites the first bytes of the stream, so it must fit inside what was encoded.
    if (tagBytes == 0 || tagBytes > out.size())
        return {};

    std::copy (tag, tag + tagBytes, out.begin());
    return std::string (out.begin(), out.end());
}

juce::MemoryBlock silentWav8 (int channels, juce::int64 frames)
{
    // One byte per sample per channel, e.g. 2 channels of 100 frames give 200 data bytes.
    const auto dataBytes = (juce::uint32) (frames * channels);
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // RIFF size counts the 36 header bytes after this field plus the data.
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (44100);
    // Byte rate and block align (next line) both equal the channel count per frame, since each
    // sample is one byte.
    out.writeInt (44100 * channels);
    out.writeShort ((short) channels);
    out.writeShort (8);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);

    juce::MemoryBlock block (out.getData(), out.getDataSize());
    // Grows the block past the header; the new bytes are then filled with the 8-bit midpoint.
    block.setSize (block.getSize() + dataBytes, false);
    std::memset (static_cast<char*> (block.getData()) + out.getDataSize(), 0x80, dataBytes); // 8-bit silence
    return block;
}

juce::AudioBuffer<float> makeHits (int channels, int length, int hits, double sampleRate)
{
    juce::AudioBuffer<float> audio (channels, length);
    audio.clear();
    // The jmax avoids dividing by zero when `hits` is 0, e.g. 44100 samples and 4 hits give onsets
    // 11025 apart.
    const auto spacing = length / juce::jmax (1, hits);

    for (int h = 0; h < hits; ++h)
        for (int i = 0; i < juce::jmin (spacing, (int) (sampleRate * 0.1)); ++i)
        {
            // A 440 Hz cosine peaking at 0.8 on the onset sample and decaying with a 20 ms time
            // constant; each tone is cut at 0.1 s or the spacing, whichever is shorter.
            const auto value = (float) (0.8 * std::cos (2.0 * juce::MathConstants<double>::pi * 440.0 * i / sampleRate)
                                        * std::exp (-(double) i / (sampleRate * 0.02)));
            for (int c = 0; c < channels; ++c)
                audio.setSample (c, h * spacing + i, value);
        }

    return audio;
}

int firstOnset (const juce::AudioBuffer<float>& audio, float threshold, int from)
{
    // A negative `from` is clamped to sample 0.
    for (int i = juce::jmax (0, from); i < audio.getNumSamples(); ++i)
        for (int c = 0; c < audio.getNumChannels(); ++c)
            if (std::abs (audio.getSample (c, i)) >= threshold)
                return i;

    return -1;
}

} // namespace tovarine::test
