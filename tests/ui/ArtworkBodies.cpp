/*
 * Builds image bodies for artwork tests. Well-formed PNG and JPEG files come from a per-pixel
 * callback through libspng and libjpeg. Hand-assembled PNG, GIF and JPEG byte strings claim sizes
 * their data does not back, carry a wrong checksum, pad with fill bytes, or repeat a scan. PNG
 * chunks are framed by the local length, type and CRC helpers. The JPEG variants are built by hand
 * or patched from encodeJpeg output. Every builder returns the whole file as a std::string.
 */
#include "ArtworkBodies.h"

#include <spng.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include <jpeglib.h>

namespace tovarine::test
{

namespace
{
// Bitwise CRC-32 as PNG chunks carry it: the register starts at all ones, each byte is XORed in
// and shifted out bit by bit, and the result is inverted.
std::uint32_t crc32Of (const std::string& bytes)
{
    std::uint32_t crc = 0xffffffffu;

    for (unsigned char b : bytes)
    {
        crc ^= b;

        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }

    return crc ^ 0xffffffffu;
}

// Most significant byte first; with bytes = 2, 0x1234 appends 0x12 then 0x34, and any higher bits
// are dropped.
void appendBigEndian (std::string& out, std::uint32_t value, int bytes = 4)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += (char) ((value >> (8 * i)) & 0xff);
}

// The length counts the data only; the CRC covers type and data. With rightCrc false the
// complement is stored, so the chunk cannot verify.
std::string pngChunk (const char* type, const std::string& data, bool rightCrc = true)
{
    std::string chunk;
    appendBigEndian (chunk, (std::uint32_t) data.size());
    const auto body = std::string (type, 4) + data;
    chunk += body;
    appendBigEndian (chunk, rightCrc ? crc32Of (body) : ~crc32Of (body));
    return chunk;
}

const std::string pngSignature ("\x89PNG\r\n\x1a\n", 8);

// The 13-byte header body: width and height as four big-endian bytes each, then bit depth, colour
// type and three zero method bytes.
std::string ihdrData (std::uint32_t width, std::uint32_t height, int bitDepth, int colourType)
{
    std::string data;
    appendBigEndian (data, width);
    appendBigEndian (data, height);
    data += (char) bitDepth;
    data += (char) colourType;
    data += '\0'; // deflate
    data += '\0'; // adaptive filtering
    data += '\0'; // not interlaced
    return data;
}

// Encodes through libspng, one row at a time when `row` is given, else from `image`.
std::string encodeWithSpng (spng_ihdr header, const std::vector<unsigned char>& image, spng_plte* palette,
                            spng_trns* transparency, const std::function<void (int, std::vector<unsigned char>&)>& row = {})
{
    auto* ctx = spng_ctx_new (SPNG_CTX_ENCODER);
    // libspng keeps the encoded file in its own buffer; header, palette and transparency are all
    // set before encoding starts. Any error leaves the result empty.
    spng_set_option (ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_ihdr (ctx, &header);

    if (palette != nullptr)
        spng_set_plte (ctx, palette);

    if (transparency != nullptr)
        spng_set_trns (ctx, transparency);

    int error = 0;

    if (row)
    {
        // With no image passed, encoding starts progressively and rows are pulled one by one; the
        // loop ends when libspng returns SPNG_EOI, which only marks the end.
        error = spng_encode_image (ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
        std::vector<unsigned char> bytes;

        // Interlaced pictures visit rows more than once: the encoder names each one.
        while (error == 0)
        {
            spng_row_info info {};
            error = spng_get_row_info (ctx, &info);

            if (error == 0)
            {
                row ((int) info.row_num, bytes);
                error = spng_encode_row (ctx, bytes.data(), bytes.size());
            }
        }

        if (error == SPNG_EOI)
            error = 0;
    }
    else
    {
        error = spng_encode_image (ctx, image.data(), image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    }

    std::string png;
    size_t size = 0;

    if (error == 0)
    {
        // libspng hands the buffer to the caller, so it is copied out and then freed.
        if (auto* buffer = spng_get_png_buffer (ctx, &size, &error); buffer != nullptr)
        {
            png.assign (static_cast<const char*> (buffer), size);
            std::free (buffer);
        }
    }

    spng_ctx_free (ctx);
    return png;
}
} // namespace

std::string encodePng (int width, int height, const PixelSource& pixel, PngLayout layout, bool interlaced)
{
    spng_ihdr header {};
    header.width = (std::uint32_t) width;
    header.height = (std::uint32_t) height;
    header.interlace_method = interlaced ? 1 : 0;

    std::vector<unsigned char> image;
    spng_plte palette {};
    spng_trns transparency {};
    std::map<juce::uint32, int> paletteIndex;

    // Every pixel is sampled once, in row order, into a packed buffer with no filter bytes;
    // libspng adds filtering.
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const auto c = pixel (x, y);

            switch (layout)
            {
                case PngLayout::rgb8:
                    image.insert (image.end(), { c.getRed(), c.getGreen(), c.getBlue() });
                    break;
                case PngLayout::rgba8:
                    image.insert (image.end(), { c.getRed(), c.getGreen(), c.getBlue(), c.getAlpha() });
                    break;
                case PngLayout::gray8:
                    image.push_back (c.getRed());
                    break;
                case PngLayout::rgb16:
                    // Host-endian 16-bit samples, each 8-bit value repeated in both bytes.
                    for (auto v : { c.getRed(), c.getGreen(), c.getBlue() })
                    {
                        // For example 200 × 257 = 51400 = 0xC8C8; both bytes are equal, so the
                        // byte order cannot change the sample.
                        const std::uint16_t wide = (std::uint16_t) (v * 257);
                        image.insert (image.end(), { (unsigned char) (wide & 0xff), (unsigned char) (wide >> 8) });
                    }
                    break;
                case PngLayout::indexedWithTransparency:
                {
                    const auto argb = c.getARGB();
                    // Palette entries follow first appearance, keyed by full ARGB. Red, blue, red
                    // gives indices 0, 1, 0 and two entries, and the same colour at two alphas
                    // gives two entries.
                    auto found = paletteIndex.find (argb);

                    if (found == paletteIndex.end())
                    {
                        const auto index = (int) paletteIndex.size();
                        found = paletteIndex.emplace (argb, index).first;
                        palette.entries[index] = { c.getRed(), c.getGreen(), c.getBlue(), 0 };
                        transparency.type3_alpha[index] = c.getAlpha();
                    }

                    image.push_back ((unsigned char) found->second);
                    break;
                }
            }
        }
    }

    // Depth and colour type are set only once the samples are built; only the indexed layout hands
    // over a palette and alpha table, sized to the distinct colours seen.
    switch (layout)
    {
        case PngLayout::rgb8: header.bit_depth = 8; header.color_type = SPNG_COLOR_TYPE_TRUECOLOR; break;
        case PngLayout::rgba8: header.bit_depth = 8; header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA; break;
        case PngLayout::gray8: header.bit_depth = 8; header.color_type = SPNG_COLOR_TYPE_GRAYSCALE; break;
        case PngLayout::rgb16: header.bit_depth = 16; header.color_type = SPNG_COLOR_TYPE_TRUECOLOR; break;
        case PngLayout::indexedWithTransparency:
            header.bit_depth = 8;
            header.color_type = SPNG_COLOR_TYPE_INDEXED;
            palette.n_entries = (std::uint32_t) paletteIndex.size();
            transparency.n_type3_entries = (std::uint32_t) paletteIndex.size();
            return encodeWithSpng (header, image, &palette, &transparency);
    }

    return encodeWithSpng (header, image, nullptr, nullptr);
}

std::string flatPng (int width, int height, juce::Colour colour, bool interlaced)
{
    spng_ihdr header {};
    header.interlace_method = interlaced ? 1 : 0;
    header.width = (std::uint32_t) width;
    header.height = (std::uint32_t) height;
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;

    // Each row is refilled by the callback, so only width × 3 bytes are held, whatever height the
    // header claims.
    return encodeWithSpng (header, {}, nullptr, nullptr, [width, colour] (int, std::vector<unsigned char>& row)
    {
        // The row number is ignored: every row is identical.
        row.resize ((size_t) width * 3);

        for (size_t i = 0; i < row.size(); i += 3)
        {
            row[i] = colour.getRed();
            row[i + 1] = colour.getGreen();
            row[i + 2] = colour.getBlue();
        }
    });
}

std::string encodeJpeg (int width, int height, const PixelSource& pixel, JpegLayout layout, int quality)
{
    // libjpeg's standard error manager handles errors. jpeg_mem_dest lets libjpeg grow its own
    // output buffer, which is copied out and freed at the end.
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error (&errors);
    jpeg_create_compress (&info);

    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest (&info, &buffer, &size);

    // One component for gray, four for adobeCmyk, three otherwise; the input colour space follows
    // from that count.
    const auto components = layout == JpegLayout::gray ? 1 : (layout == JpegLayout::adobeCmyk ? 4 : 3);
    info.image_width = (JDIMENSION) width;
    info.image_height = (JDIMENSION) height;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : (components == 4 ? JCS_CMYK : JCS_RGB);
    // jpeg_set_defaults reads in_color_space, so the colour space has to be set before it.
    jpeg_set_defaults (&info);
    // TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality (&info, quality, TRUE);

    if (layout == JpegLayout::rgbProgressive)
    {
        // Full-resolution colour: the largest whole-picture buffer a decoder needs.
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
        jpeg_simple_progression (&info);
    }

    jpeg_start_compress (&info, TRUE);
    std::vector<JSAMPLE> row ((size_t) width * (size_t) components);

    // next_scanline advances with each jpeg_write_scanlines, so the pixel callback runs once per
    // pixel in row order.
    while (info.next_scanline < info.image_height)
    {
        const auto y = (int) info.next_scanline;

        for (int x = 0; x < width; ++x)
        {
            const auto c = pixel (x, y);
            auto* p = row.data() + (size_t) x * (size_t) components;

            if (components == 1)
            {
                p[0] = c.getRed();
            }
            else if (components == 3)
            {
                p[0] = c.getRed();
                p[1] = c.getGreen();
                p[2] = c.getBlue();
            }
            else
            {
                // Adobe's inverted inks: the stored value is 255 minus the ink, with no black ink.
                p[0] = c.getRed();
                p[1] = c.getGreen();
                p[2] = c.getBlue();
                p[3] = 255;
            }
        }

        JSAMPROW rows[] { row.data() };
        jpeg_write_scanlines (&info, rows, 1);
    }

    jpeg_finish_compress (&info);
    jpeg_destroy_compress (&info);

    std::string jpeg (reinterpret_cast<const char*> (buffer), size);
    std::free (buffer);
    return jpeg;
}

std::string truncatedPngWithBadCrc()
{
    // Signature and header: 33 bytes; then an image data chunk of 15 bytes whose checksum is wrong.
    auto png = pngSignature + pngChunk ("IHDR", ihdrData (64, 64, 8, 2));
    // No IEND chunk follows, so the file ends after the bad chunk.
    png += pngChunk ("IDAT", std::string ("\x78\x9c\x63\x60\x60\x60\xf8\x0f\x00\x01\x04\x01\x00\x00\x00", 15), false);
    return png;
}

std::string pngHeaderClaiming (std::uint32_t width, std::uint32_t height)
{
    // The header claims width × height, but the same 10-byte data chunk is used for every size, so
    // large claims are never backed by pixels.
    return pngSignature + pngChunk ("IHDR", ihdrData (width, height, 8, 6))
         + pngChunk ("IDAT", std::string ("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10)) + pngChunk ("IEND", {});
}

std::string gifWithDescriptor (int width, int height)
{
    std::string gif ("GIF89a", 6);
    gif += std::string ("\x01\x00\x01\x00", 4); // logical screen 1 x 1
    gif += std::string ("\x80\x00\x00", 3);     // a global table of two colours
    gif += std::string ("\x00\x00\x00\xff\xff\xff", 6);
    gif += ',';
    gif += std::string ("\x00\x00\x00\x00", 4); // at the origin
    // The descriptor's width and height are little-endian and independent of the 1 × 1 screen; 300
    // is written 0x2C, 0x01.
    gif += (char) (width & 0xff);
    gif += (char) ((width >> 8) & 0xff);
    gif += (char) (height & 0xff);
    gif += (char) ((height >> 8) & 0xff);
    gif += '\0';
    gif += std::string ("\x02\x02\x44\x01\x00", 5); // a little image data
    gif += ';';
    return gif;
}

std::string jpegWithFillBytesBeforeFrame (int width, int height)
{
    std::string jpeg ("\xff\xd8", 2);
    jpeg += std::string (1900, '\xff'); // fill bytes: legal before any marker
    jpeg += std::string ("\xff\xc0\x00\x0b\x08", 5);
    // Height comes before width, each as two big-endian bytes; 1000 is written 0x03, 0xE8.
    appendBigEndian (jpeg, (std::uint32_t) height, 2);
    appendBigEndian (jpeg, (std::uint32_t) width, 2);
    jpeg += std::string ("\x01\x01\x11\x00", 4);
    jpeg += std::string ("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", 10);
    jpeg += std::string (100, '\x55');
    jpeg += std::string ("\xff\xd9", 2);
    return jpeg;
}

std::string withFrameSize (std::string jpeg, int width, int height)
{
    // The scan starts after the two-byte start marker, and i + 9 < size keeps bytes i + 5 to i + 8
    // in range. Only the first matching frame header is patched; with none the input comes back
    // unchanged.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    {
        const auto marker = (unsigned char) jpeg[i + 1];

        if ((unsigned char) jpeg[i] == 0xff && (marker == 0xc0 || marker == 0xc1 || marker == 0xc2))
        {
            // Only the low 16 bits are kept: 65537 is written as 0x00, 0x01.
            jpeg[i + 5] = (char) (height >> 8);
            jpeg[i + 6] = (char) (height & 0xff);
            jpeg[i + 7] = (char) (width >> 8);
            jpeg[i + 8] = (char) (width & 0xff);
            break;
        }
    }

    return jpeg;
}

std::string jpegWithScans (int scans)
{
    const auto progressive = encodeJpeg (16, 16, [] (int x, int y) { return juce::Colour ((juce::uint8) (x * 16), (juce::uint8) (y * 16), 128); },
                                         JpegLayout::rgbProgressive);

    // The first scan: its header and entropy-coded data up to the next marker.
    const auto start = progressive.find ("\xff\xda");
    // Skips the scan header by the big-endian length stored just after the marker, which counts
    // the length bytes themselves.
    auto end = start + 2 + (size_t) (((unsigned char) progressive[start + 2] << 8) | (unsigned char) progressive[start + 3]);

    // The entropy data ends at the next 0xFF followed by a non-zero byte outside 0xD0–0xD7. 0xFF00
    // is a stuffed data byte, and 0xD0–0xD7 are restart markers inside the scan.
    while (end + 1 < progressive.size()
           && ! ((unsigned char) progressive[end] == 0xff && progressive[end + 1] != 0
                 && ((unsigned char) progressive[end + 1] < 0xd0 || (unsigned char) progressive[end + 1] > 0xd7)))
        ++end;

    const auto firstScan = progressive.substr (start, end - start);
    // Headers plus the first scan, then scans − 1 copies of it and an end marker; scans = 3 gives
    // three identical scans, and any value up to 1 gives just the first.
    std::string jpeg = progressive.substr (0, end);

    for (int i = 1; i < scans; ++i)
        jpeg += firstScan;

    return jpeg + std::string ("\xff\xd9", 2);
}

} // namespace tovarine::test
