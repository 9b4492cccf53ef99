#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace tovarine
{

// Artwork is drawn 42 x 42 and kept at no more than twice that.
constexpr int artworkDrawSize = 42;
constexpr int artworkKeptSide = 2 * artworkDrawSize;

// Limits for one artwork decode. Pictures are checked against the side and pixel limits
// from their own parsed headers before any pixel memory exists, and the decoders' own
// allocations stay within the memory budget, whatever the body claims.
constexpr int maxArtworkSide = 8192;
constexpr long long maxArtworkPixels = 16LL * 1024 * 1024;
constexpr size_t artworkDecodeBudgetBytes = 64 * 1024 * 1024;

enum class ArtworkError
{
    none,
    empty,
    unsupportedFormat, // only PNG and JPEG are artwork
    tooLarge,          // beyond the side, pixel or memory limits
    corrupt
};

struct DecodedArtwork
{
    juce::Image image; // null unless error is none
    ArtworkError error = ArtworkError::none;
};

// Decodes a PNG or JPEG artwork body into an ARGB image of at most artworkKeptSide
// square: a larger picture is cropped to its centre square and averaged down while it
// decodes, so no full-size copy of it is ever held. Any thread; never throws.
DecodedArtwork decodeArtwork (const void* data, size_t size);

} // namespace tovarine
