// Artwork decoding as the rows need it: the catalogue's pictures cropped to their centre
// and brought down to the kept size. The product's decoders (libspng, libjpeg-turbo, row
// by row) against the framework's loaders followed by a crop and a high-quality scale.
// Peak memory per case: run one case alone under /usr/bin/time -f %M.
#include "ui/ArtworkBodies.h"
#include "ui/ArtworkDecoder.h"

#include <benchmark/benchmark.h>

using namespace tovarine;

namespace
{
juce::Colour pattern (int x, int y)
{
    return juce::Colour ((juce::uint8) (x * 7), (juce::uint8) (y * 5), (juce::uint8) ((x ^ y) & 0xff));
}

const std::string& body (int which)
{
    static const std::string bodies[] {
        test::encodePng (256, 256, pattern),                                   // what the sandbox serves
        test::encodeJpeg (1000, 1000, pattern),
        test::encodeJpeg (3000, 3000, pattern),
        test::encodeJpeg (3000, 3000, pattern, test::JpegLayout::rgbProgressive),
        test::flatPng (4096, 4096, juce::Colours::teal),                       // 58 KB on the wire
    };
    return bodies[which];
}

const char* const names[] { "png 256", "jpeg 1000", "jpeg 3000", "progressive jpeg 3000", "flat png 4096" };

void product (benchmark::State& state)
{
    const auto& bytes = body ((int) state.range (0));
    state.SetLabel (names[state.range (0)]);

    for (auto _ : state)
        benchmark::DoNotOptimize (decodeArtwork (bytes.data(), bytes.size()).image);
}

void framework (benchmark::State& state)
{
    const auto& bytes = body ((int) state.range (0));
    state.SetLabel (names[state.range (0)]);

    for (auto _ : state)
    {
        auto image = juce::ImageFileFormat::loadFrom (bytes.data(), bytes.size());
        const int side = juce::jmin (image.getWidth(), image.getHeight());
        const auto square = image.getClippedImage ({ (image.getWidth() - side) / 2, (image.getHeight() - side) / 2, side, side });
        juce::Image scaled (juce::Image::ARGB, artworkKeptSide, artworkKeptSide, true);
        juce::Graphics g (scaled);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (square, 0, 0, artworkKeptSide, artworkKeptSide, 0, 0, side, side);
        benchmark::DoNotOptimize (scaled);
    }
}
} // namespace

BENCHMARK (product)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);
BENCHMARK (framework)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
