#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovarine::sandbox
{

// Mono 44.1 kHz audio in the formats the marketplace serves. Each returns the complete file, or an
// empty string when the encoder failed.
std::string encodeWav (const std::vector<float>& audio);
std::string encodeMp3 (const std::vector<float>& audio);   // with the encoder-delay tag, for gapless decoders
std::string encodeOgg (const std::vector<float>& audio, std::uint64_t serialSeed);

// A square RGB artwork image, deterministic for the seed.
std::string encodeArtworkPng (std::uint64_t seed, int size);

} // namespace tovarine::sandbox
