#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tovarine::test
{

// Artwork bodies as a server might send them: well made, in every colour layout the
// decoders meet, and the hostile ones that broke the framework's loaders.

// A picture's pixel at (x, y), straight alpha.
using PixelSource = std::function<juce::Colour (int x, int y)>;

enum class PngLayout
{
    rgb8,
    rgba8,
    gray8,
    rgb16,
    indexedWithTransparency // a palette of the first 256 colours met, with their alpha
};

std::string encodePng (int width, int height, const PixelSource& pixel, PngLayout layout = PngLayout::rgb8,
                       bool interlaced = false);

// A single-colour picture of any size, encoded a row at a time (never held whole).
std::string flatPng (int width, int height, juce::Colour colour, bool interlaced = false);

enum class JpegLayout
{
    rgbBaseline,
    rgbProgressive,
    gray,
    adobeCmyk
};

std::string encodeJpeg (int width, int height, const PixelSource& pixel, JpegLayout layout = JpegLayout::rgbBaseline,
                        int quality = 95);

// A valid signature and header, then an image data chunk cut off with a wrong checksum
// (60 bytes), as the framework's loader crashed on.
std::string truncatedPngWithBadCrc();

// A PNG header claiming width x height, followed by a little image data.
std::string pngHeaderClaiming (std::uint32_t width, std::uint32_t height);

// A GIF whose logical screen is 1 x 1 and whose image descriptor claims width x height.
std::string gifWithDescriptor (int width, int height);

// About 2 KB: legal 0xff fill bytes before a frame header of width x height, then a scan.
std::string jpegWithFillBytesBeforeFrame (int width, int height);

// The same JPEG with its frame header claiming another size (its data then ends early).
std::string withFrameSize (std::string jpeg, int width, int height);

// A progressive JPEG whose scans repeat until there are `scans` of them.
std::string jpegWithScans (int scans);

} // namespace tovarine::test
