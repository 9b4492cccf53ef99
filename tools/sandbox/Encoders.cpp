/*
 * Turns mono float audio at the catalogue's 44100 Hz sampleRate into WAV, MP3 or Ogg Vorbis bytes
 * held in a std::string, and paints seeded artwork into PNG bytes. WAV is assembled by hand. MP3
 * goes through LAME, Ogg through libvorbis and libogg, and PNG through libpng's simplified
 * write-to-memory calls. Every encoder except encodeWav returns an empty string when its library
 * reports a failure. Each call sets up and tears down its own library state.
 */
#include "Encoders.h"

#include "Catalogue.h"
#include "Random.h"

#include <lame/lame.h>
#include <png.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace tovarine::sandbox
{

namespace
{
// Writes the low byte first; 44100 (0xAC44) in 4 bytes becomes 44 AC 00 00.
void putLittleEndian (std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char> ((value >> (8 * i)) & 0xff);
}

// Clamps to [−1, 1], scales by 32767 and rounds to nearest: 1.0 gives 32767, −1.0 gives −32767,
// and 0.5 gives 16384 (16383.5 rounds to even).
std::int16_t toPcm16 (float x)
{
    return static_cast<std::int16_t> (std::lrint (std::clamp (x, -1.0f, 1.0f) * 32767.0f));
}
} // namespace

// The header is 44 bytes, and the RIFF size excludes the 8 bytes of "RIFF" and the size field
// itself. One second of audio gives 88200 data bytes, a RIFF size of 88236 and an 88244-byte
// result.
std::string encodeWav (const std::vector<float>& audio)
{
    const auto dataBytes = static_cast<std::uint32_t> (audio.size() * 2);
    std::string out;
    out.reserve (44 + dataBytes);
    out += "RIFF";
    putLittleEndian (out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    putLittleEndian (out, 16, 4);
    putLittleEndian (out, 1, 2);                 // PCM
    putLittleEndian (out, 1, 2);                 // mono
    putLittleEndian (out, sampleRate, 4);
    putLittleEndian (out, sampleRate * 2, 4);    // bytes per second
    putLittleEndian (out, 2, 2);                 // block align
    putLittleEndian (out, 16, 2);                // bits
    out += "data";
    putLittleEndian (out, dataBytes, 4);
    for (float x : audio)
        putLittleEndian (out, static_cast<std::uint16_t> (toPcm16 (x)), 2);
    return out;
}

std::string encodeMp3 (const std::vector<float>& audio)
{
    // The unique_ptr calls lame_close on every return path, including each early failure.
    std::unique_ptr<lame_global_flags, decltype (&lame_close)> lame (lame_init(), &lame_close);
    if (lame == nullptr)
        return {};
    lame_set_in_samplerate (lame.get(), sampleRate);
    lame_set_out_samplerate (lame.get(), sampleRate);
    lame_set_num_channels (lame.get(), 1);
    lame_set_mode (lame.get(), MONO);
    lame_set_brate (lame.get(), 128);
    lame_set_quality (lame.get(), 7);   // fast; previews are for listening, not mastering
    lame_set_bWriteVbrTag (lame.get(), 1);
    if (lame_init_params (lame.get()) < 0)
        return {};

    // Room for 1.25 × the sample count plus 7200 bytes, with 16384 more for the flush; one second
    // gives 55125 + 7200 + 16384 = 78709 bytes.
    std::vector<unsigned char> buffer (audio.size() * 5 / 4 + 7200 + 16384);
    // The audio is mono, so the right channel is nullptr.
    int written = lame_encode_buffer_ieee_float (lame.get(), audio.data(), nullptr, static_cast<int> (audio.size()),
                                                 buffer.data(), static_cast<int> (buffer.size()));
    if (written < 0)
        return {};
    // The flush writes the last frames directly after the encoded data, into the space that is
    // left.
    const int flushed = lame_encode_flush (lame.get(), buffer.data() + written, static_cast<int> (buffer.size()) - written);
    if (flushed < 0)
        return {};
    written += flushed;

    // The Info tag carries the encoder delay and padding; it replaces the placeholder first frame.
    unsigned char tag[2880];
    const size_t tagBytes = lame_get_lametag_frame (lame.get(), tag, sizeof (tag));
    // The tag is copied over the start of the buffer only when it fits within what was actually
    // written.
    if (tagBytes > 0 && tagBytes <= static_cast<size_t> (written))
        std::memcpy (buffer.data(), tag, tagBytes);
    return std::string (reinterpret_cast<const char*> (buffer.data()), static_cast<size_t> (written));
}

std::string encodeOgg (const std::vector<float>& audio, std::uint64_t serialSeed)
{
    std::string out;
    vorbis_info info;
    vorbis_info_init (&info);
    if (vorbis_encode_init_vbr (&info, 1, sampleRate, 0.4f) != 0)
    {
        vorbis_info_clear (&info);
        return {};
    }
    vorbis_comment comment;
    vorbis_comment_init (&comment);
    vorbis_comment_add_tag (&comment, "ENCODER", "tovarine-sandbox");
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init (&dsp, &info);
    vorbis_block_init (&dsp, &block);
    ogg_stream_state stream;
    // Masking to 31 bits keeps the serial number non-negative after the cast to int.
    ogg_stream_init (&stream, static_cast<int> (serialSeed & 0x7fffffff));

    ogg_page page;
    ogg_packet packet;
    auto appendPage = [&out] (const ogg_page& p)
    {
        out.append (reinterpret_cast<const char*> (p.header), static_cast<size_t> (p.header_len));
        out.append (reinterpret_cast<const char*> (p.body), static_cast<size_t> (p.body_len));
    };

    ogg_packet header, headerComment, headerCode;
    // The three header packets are flushed before any audio, so they sit on pages of their own.
    vorbis_analysis_headerout (&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin (&stream, &header);
    ogg_stream_packetin (&stream, &headerComment);
    ogg_stream_packetin (&stream, &headerCode);
    while (ogg_stream_flush (&stream, &page) != 0)
        appendPage (page);

    constexpr size_t chunk = 4096;
    // Audio goes in 4096-sample chunks, then one more pass with a count of 0 drains the last
    // blocks before the break. With 10000 samples the chunks start at offsets 0, 4096 and 8192
    // (1808 samples), and offset 12288 passes 0.
    for (size_t offset = 0;; offset += chunk)
    {
        const size_t count = offset < audio.size() ? std::min (chunk, audio.size() - offset) : 0;
        if (count > 0)
        {
            float** input = vorbis_analysis_buffer (&dsp, static_cast<int> (count));
            // Mono input, so only channel 0 of the analysis buffer is filled.
            std::memcpy (input[0], audio.data() + offset, count * sizeof (float));
        }
        vorbis_analysis_wrote (&dsp, static_cast<int> (count));   // 0 marks the end of the stream

        while (vorbis_analysis_blockout (&dsp, &block) == 1)
        {
            vorbis_analysis (&block, nullptr);
            vorbis_bitrate_addblock (&block);
            while (vorbis_bitrate_flushpacket (&dsp, &packet) != 0)
            {
                ogg_stream_packetin (&stream, &packet);
                while (ogg_stream_pageout (&stream, &page) != 0)
                    appendPage (page);
            }
        }
        if (count == 0)
            break;
    }
    // The final flush writes the last partial page.
    while (ogg_stream_flush (&stream, &page) != 0)
        appendPage (page);

    // Library state is cleared in reverse order of setup.
    ogg_stream_clear (&stream);
    vorbis_block_clear (&block);
    vorbis_dsp_clear (&dsp);
    vorbis_comment_clear (&comment);
    vorbis_info_clear (&info);
    return out;
}

// Draws three colours with each channel set to 40 + 200 × unit(). The base is a diagonal blend
// from "from" at the top-left to "to" at the bottom-right, with a ring of colour "ring" around a
// random centre. The ring has full weight on its radius and fades to nothing 3% of the size away;
// at size 200 that is 6 px on either side.
std::string encodeArtworkPng (std::uint64_t seed, int size)
{
    Random random (seed);
    auto colour = [&random]
    {
        return std::array<double, 3> { 40 + random.unit() * 200, 40 + random.unit() * 200, 40 + random.unit() * 200 };
    };
    const auto from = colour(), to = colour(), ring = colour();
    const double cx = size * (0.3 + 0.4 * random.unit()), cy = size * (0.3 + 0.4 * random.unit());
    const double radius = size * (0.15 + 0.2 * random.unit());

    // Three bytes per pixel, row by row, matching PNG_FORMAT_RGB with a row stride of 0.
    std::vector<unsigned char> pixels (static_cast<size_t> (size * size * 3));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const double along = (x + y) / (2.0 * size);
            const double distance = std::hypot (x - cx, y - cy);
            const double ringWeight = std::clamp (1.0 - std::abs (distance - radius) / (size * 0.03), 0.0, 1.0);
            for (int c = 0; c < 3; ++c)
            {
                const double base = from[static_cast<size_t> (c)] * (1.0 - along) + to[static_cast<size_t> (c)] * along;
                pixels[static_cast<size_t> ((y * size + x) * 3 + c)] = static_cast<unsigned char> (base * (1.0 - ringWeight) + ring[static_cast<size_t> (c)] * ringWeight);
            }
        }

    png_image image;
    std::memset (&image, 0, sizeof (image));
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32> (size);
    image.height = static_cast<png_uint_32> (size);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t bytes = 0;
    // The first call passes no buffer and only reports the size needed. The second call writes
    // into a string of that size, and resize trims it to the bytes actually written.
    if (! png_image_write_to_memory (&image, nullptr, &bytes, 0, pixels.data(), 0, nullptr))
        return {};
    std::string out (bytes, '\0');
    if (! png_image_write_to_memory (&image, out.data(), &bytes, 0, pixels.data(), 0, nullptr))
        return {};
    out.resize (bytes);
    return out;
}

} // namespace tovarine::sandbox
