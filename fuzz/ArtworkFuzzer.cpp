// Artwork bodies as the network delivers them.
#include "FuzzCheck.h"
#include "ui/ArtworkDecoder.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace tovarine;
    const auto decoded = decodeArtwork (data, size);

    // A valid image and an error other than none exclude each other: exactly one of them holds.
    FUZZ_CHECK (decoded.image.isValid() == (decoded.error == ArtworkError::none));

    if (decoded.image.isValid())
    {
        // A valid image is never empty, and never wider or taller than artworkKeptSide.
        FUZZ_CHECK (decoded.image.getWidth() >= 1 && decoded.image.getWidth() <= artworkKeptSide);
        FUZZ_CHECK (decoded.image.getHeight() >= 1 && decoded.image.getHeight() <= artworkKeptSide);
    }

    return 0;
}
