/*
 * Tests for decodeArtwork, which turns a raw image body into a square image at artworkKeptSide or
 * refuses it with an ArtworkError. The helpers build the bodies through the test encoders in
 * ArtworkBodies.h, call the decoder, and measure how far the decoded pixels stray from an expected
 * colour. The tests cover PNG and JPEG layouts cropped to their centre, averaging when pictures
 * are scaled down, and row-by-row decoding of large flat pictures. They also check that each
 * hostile body is refused with its own reason and with no image.
 */
#include "ArtworkBodies.h"
#include "ui/ArtworkDecoder.h"

#include <gtest/gtest.h>

namespace tovarine
{
namespace
{

DecodedArtwork decode (const std::string& body)
{
    // The body's bytes are passed as they are, with its size, so embedded zero bytes and an empty
    // body both reach the decoder.
    return decodeArtwork (body.data(), body.size());
}

// The largest difference of any colour channel (alpha included) from `expected`.
int worstDifference (const juce::Image& image, juce::Rectangle<int> area, juce::Colour expected)
{
    // Starts at zero so that a perfect match gives 0, and an empty area does too. For example, a
    // pixel of (250, 130, 0, 255) against orange (255, 136, 0, 255) gives max (5, 6, 0, 0) = 6.
    int worst = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            worst = juce::jmax (worst, std::abs (c.getRed() - expected.getRed()), std::abs (c.getGreen() - expected.getGreen()),
                                std::abs (c.getBlue() - expected.getBlue()));
            // Alpha is compared separately, so a colour that is right but has the wrong opacity
            // still counts as a difference.
            worst = juce::jmax (worst, std::abs (c.getAlpha() - expected.getAlpha()));
        }
    }

    return worst;
}

// A wide picture: its centre square one colour, the sides another.
const test::PixelSource centreAndSides (juce::Colour centre, juce::Colour sides)
{
    // On a 200 x 120 picture, x from 40 to 159 is a 120 x 120 square in the middle with 40 columns
    // on each side. A crop to the centre square should therefore keep only `centre`.
    return [=] (int x, int) { return x >= 40 && x < 160 ? centre : sides; };
}

TEST (ArtworkDecoder, EveryLayoutCroppedToItsCentreAndAveragedDown)
{
    const auto orange = juce::Colour (0xffff8800);
    const auto blue = juce::Colour (0xff0000ff);
    const auto grey = juce::Colour (0xff999999);

    struct Case
    {
        const char* name;
        std::string body;
        juce::Colour expected;
        int tolerance;
    };

    // Every case's sides differ from its centre, so any side column leaking into the crop raises
    // the difference. Lossless layouts must match exactly; the single step allowed for translucent
    // RGBA covers alpha rounding, and 8 steps cover JPEG loss.
    const Case cases[] = {
        { "PNG RGB", test::encodePng (200, 120, centreAndSides (orange, blue)), orange, 0 },
        { "PNG RGBA", test::encodePng (200, 120, centreAndSides (orange.withAlpha ((juce::uint8) 0x80), blue), test::PngLayout::rgba8),
          orange.withAlpha ((juce::uint8) 0x80), 1 },
        { "PNG grey", test::encodePng (200, 120, centreAndSides (grey, juce::Colours::black), test::PngLayout::gray8), grey, 0 },
        { "PNG 16-bit", test::encodePng (200, 120, centreAndSides (orange, blue), test::PngLayout::rgb16), orange, 0 },
        { "PNG palette with transparency",
          test::encodePng (200, 120, centreAndSides (juce::Colours::transparentBlack, blue), test::PngLayout::indexedWithTransparency),
          juce::Colours::transparentBlack, 0 },
        { "PNG interlaced", test::encodePng (200, 120, centreAndSides (orange, blue), test::PngLayout::rgb8, true), orange, 0 },
        { "JPEG", test::encodeJpeg (200, 120, centreAndSides (orange, blue)), orange, 8 },
        { "JPEG progressive", test::encodeJpeg (200, 120, centreAndSides (orange, blue), test::JpegLayout::rgbProgressive), orange, 8 },
        { "JPEG grey", test::encodeJpeg (200, 120, centreAndSides (grey, juce::Colours::black), test::JpegLayout::gray), grey, 8 },
        { "JPEG Adobe CMYK", test::encodeJpeg (200, 120, centreAndSides (juce::Colours::red, blue), test::JpegLayout::adobeCmyk),
          juce::Colours::red, 8 },
    };

    for (const auto& c : cases)
    {
        // Each failure is labelled with the case's name, because the loop shares a single test
        // body.
        SCOPED_TRACE (c.name);
        ASSERT_FALSE (c.body.empty());
        const auto decoded = decode (c.body);
        ASSERT_EQ (decoded.error, ArtworkError::none);
        // Whatever the source size, a picture larger than the kept side comes out as a square of
        // exactly that side.
        ASSERT_EQ (decoded.image.getBounds(), juce::Rectangle<int> (0, 0, artworkKeptSide, artworkKeptSide));

        // Lossy pictures blur across the crop's edges; the middle must be the centre's colour.
        const auto area = c.tolerance == 0 ? decoded.image.getBounds() : decoded.image.getBounds().reduced (8);
        // Lossy cases drop an 8-pixel border on each side before comparing, because JPEG blurs
        // across the crop's edges.
        EXPECT_LE (worstDifference (decoded.image, area, c.expected), c.tolerance);
    }
}

TEST (ArtworkDecoder, SmallPicturesStayWholeAndLargeOnesAreAveragedNotSampled)
{
    // 40 x 30 with one translucent pixel: kept at its own size, pixel for pixel.
    const auto small = decode (test::encodePng (40, 30, [] (int x, int y)
    {
        // There is only one translucent pixel, at (3, 4). Every other pixel is opaque green, so
        // any shift or resampling would show up.
        return x == 3 && y == 4 ? juce::Colour (0x80ff0000) : juce::Colour (0xff20c040);
    }, test::PngLayout::rgba8));
    ASSERT_EQ (small.error, ArtworkError::none);
    EXPECT_EQ (small.image.getBounds(), juce::Rectangle<int> (0, 0, 40, 30));
    // Columns 0 to 2 stay clear of the translucent pixel, so the rest of the picture can be
    // required to match exactly.
    EXPECT_EQ (worstDifference (small.image, { 0, 0, 3, 30 }, juce::Colour (0xff20c040)), 0);
    // One step of difference is allowed, because a half-transparent pixel can round by one in
    // JUCE's premultiplied ARGB images.
    EXPECT_LE (worstDifference (small.image, { 3, 4, 1, 1 }, juce::Colour (0x80ff0000)), 1);

    // A one-pixel checkerboard at twice the kept size averages to grey, where sampling
    // would give black or white.
    const auto board = decode (test::encodePng (2 * artworkKeptSide, 2 * artworkKeptSide, [] (int x, int y)
    {
        // At twice the kept size, each output pixel covers a 2 x 2 block holding two black and two
        // white pixels. That block averages to 127.5, which is within one step of 0x80; a sampled
        // pixel would instead be 0 or 255.
        return (x + y) % 2 == 0 ? juce::Colours::black : juce::Colours::white;
    }));
    ASSERT_EQ (board.error, ArtworkError::none);
    EXPECT_LE (worstDifference (board.image, board.image.getBounds(), juce::Colour (0xff808080)), 1);

    // Odd sizes: every row and column of the crop lands somewhere.
    const auto odd = decode (test::encodePng (301, 97, [] (int, int) { return juce::Colours::white; }));
    ASSERT_EQ (odd.error, ArtworkError::none);
    EXPECT_EQ (odd.image.getBounds(), juce::Rectangle<int> (0, 0, artworkKeptSide, artworkKeptSide));
    // An all-white source must come out all white, so any output pixel left unwritten by the
    // scaler would fail here.
    EXPECT_EQ (worstDifference (odd.image, odd.image.getBounds(), juce::Colours::white), 0);
}

// A flat 4096 x 4096 picture is 49 KB on the wire and 64 MB decoded: it is decoded a row
// at a time into the kept size. Interlaced, it would have to be held whole, beyond the budget.
TEST (ArtworkDecoder, LargeFlatPicturesDecodeRowByRowWithinTheBudget)
{
    const auto flat = test::flatPng (4096, 4096, juce::Colours::teal);
    // The row-filtered flat picture compresses far below its decoded size. The 100000-byte bound
    // confirms the body is small on the wire.
    EXPECT_LT (flat.size(), 100000u);

    const auto decoded = decode (flat);
    ASSERT_EQ (decoded.error, ArtworkError::none);
    EXPECT_EQ (decoded.image.getBounds(), juce::Rectangle<int> (0, 0, artworkKeptSide, artworkKeptSide));
    EXPECT_EQ (worstDifference (decoded.image, decoded.image.getBounds(), juce::Colours::teal), 0);

    // The same flat picture, interlaced, must be held whole while it decodes, so at 4096 x 4096 it
    // is refused as tooLarge.
    EXPECT_EQ (decode (test::flatPng (4096, 4096, juce::Colours::teal, true)).error, ArtworkError::tooLarge);

    // At 1024 x 1024 an interlaced picture fits the budget, and it must still decode to the exact
    // colour.
    const auto interlaced = decode (test::flatPng (1024, 1024, juce::Colours::teal, true));
    ASSERT_EQ (interlaced.error, ArtworkError::none);
    EXPECT_EQ (worstDifference (interlaced.image, interlaced.image.getBounds(), juce::Colours::teal), 0);
}

TEST (ArtworkDecoder, HostileBodiesAreRefusedWithTheirReason)
{
    // The red and green channels follow x and y, so every pixel differs from its neighbours. This
    // gives a JPEG with real content to cut or resize.
    const auto gradient = [] (int x, int y) { return juce::Colour ((juce::uint8) x, (juce::uint8) y, 90); };
    const auto valid = test::encodeJpeg (64, 64, gradient);
    const auto progressive = test::encodeJpeg (64, 64, gradient, test::JpegLayout::rgbProgressive);

    struct Case
    {
        const char* name;
        std::string body;
        ArtworkError expected;
    };

    // Each body is expected to map to one particular error, not just to any failure. Sizes just
    // over a limit, such as one more than maxArtworkSide or 4096 x 4097, test the boundary itself.
    // Zero widths are expected as corrupt rather than tooLarge.
    const Case cases[] = {
        { "empty", {}, ArtworkError::empty },
        { "truncated PNG with a bad checksum", test::truncatedPngWithBadCrc(), ArtworkError::corrupt },
        { "PNG claiming 100000 x 100000", test::pngHeaderClaiming (100000, 100000), ArtworkError::tooLarge },
        { "PNG one wider than the side limit", test::pngHeaderClaiming (maxArtworkSide + 1, 1), ArtworkError::tooLarge },
        { "PNG one row over the pixel limit", test::pngHeaderClaiming (4096, 4097), ArtworkError::tooLarge },
        { "PNG of width 0", test::pngHeaderClaiming (0, 10), ArtworkError::corrupt },
        { "PNG whose data ends early", test::pngHeaderClaiming (64, 64), ArtworkError::corrupt },
        { "GIF with a zero-width descriptor", test::gifWithDescriptor (0, 1), ArtworkError::unsupportedFormat },
        { "GIF descriptor of 65535 x 65535", test::gifWithDescriptor (65535, 65535), ArtworkError::unsupportedFormat },
        { "GIF descriptor of 20000 x 20000", test::gifWithDescriptor (20000, 20000), ArtworkError::unsupportedFormat },
        { "JPEG with fill bytes before a 65500 x 65500 frame", test::jpegWithFillBytesBeforeFrame (65500, 65500), ArtworkError::tooLarge },
        { "JPEG frame of 5000 x 5000", test::jpegWithFillBytesBeforeFrame (5000, 5000), ArtworkError::tooLarge },
        { "JPEG frame of width 0", test::jpegWithFillBytesBeforeFrame (0, 16), ArtworkError::corrupt },
        { "JPEG of a thousand scans", test::jpegWithScans (1000), ArtworkError::tooLarge },
        // Progressive pictures are held whole while they decode: 4096 x 4096 in full colour needs 96 MB.
        { "progressive JPEG beyond the budget", test::withFrameSize (progressive, 4096, 4096), ArtworkError::tooLarge },
        { "progressive JPEG within the budget whose data ends early", test::withFrameSize (progressive, 2048, 2048), ArtworkError::corrupt },
        { "JPEG cut in half", valid.substr (0, valid.size() / 2), ArtworkError::corrupt },
        { "BMP", std::string ("BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00", 14) + std::string (64, '\0'), ArtworkError::unsupportedFormat },
        { "HTML", "<html><body>Not found</body></html>", ArtworkError::unsupportedFormat },
    };

    for (const auto& c : cases)
    {
        const auto decoded = decode (c.body);
        EXPECT_EQ (decoded.error, c.expected) << c.name;
        // A refusal must never come with a partly decoded image.
        EXPECT_FALSE (decoded.image.isValid()) << c.name;
    }

    // The scan-bomb body is a real picture when its scans are few.
    EXPECT_EQ (decode (test::jpegWithScans (20)).error, ArtworkError::none);
    // The progressive body with 20 scans and the intact gradient JPEG both decode. This shows the
    // refusals come from the limits and not from the encoders themselves.
    EXPECT_EQ (decode (valid).error, ArtworkError::none);
}

} // namespace
} // namespace tovarine
