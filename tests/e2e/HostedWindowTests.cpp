// The plug-in's window as other hosts show it: inside an LV2 host, and at a display scale of 2.
#include "HostSupport.h"
#include "ScreenTest.h"
#include "WindowLayout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovarine::test
{

namespace
{
// Grey levels of a picture, for comparing pictures of the same window.
struct Grey
{
    explicit Grey (const juce::Image& image) : width (image.getWidth()), height (image.getHeight()), levels ((size_t) (width * height))
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                levels[(size_t) (y * width + x)] = image.getPixelAt (x, y).getPerceivedBrightness() * 255.0f;
    }

    float at (int x, int y) const { return levels[(size_t) (y * width + x)]; }

    // Sum of squared steps between neighbours: a blurred enlargement halves it, a sharp one keeps
    // each edge's full step and doubles it with the doubled edge length.
    double edgeEnergy() const
    {
        double sum = 0.0;

        for (int y = 0; y + 1 < height; ++y)
            for (int x = 0; x + 1 < width; ++x)
                sum += std::pow (at (x + 1, y) - at (x, y), 2.0) + std::pow (at (x, y + 1) - at (x, y), 2.0);

        return sum;
    }

    // 2 x 2 cells whose pixels differ: none where every pixel was merely doubled.
    int mixedCells() const
    {
        int mixed = 0;

        for (int y = 0; y + 1 < height; y += 2)
            for (int x = 0; x + 1 < width; x += 2)
            {
                const auto first = at (x, y);
                if (std::abs (at (x + 1, y) - first) > 24.0f || std::abs (at (x, y + 1) - first) > 24.0f
                    || std::abs (at (x + 1, y + 1) - first) > 24.0f)
                    ++mixed;
            }

        return mixed;
    }

    // Mean difference from a picture of half the size, each 2 x 2 cell averaged.
    double meanDifferenceFromHalf (const Grey& half) const
    {
        double sum = 0.0;

        for (int y = 0; y < half.height; ++y)
            for (int x = 0; x < half.width; ++x)
            {
                const auto cell = (at (2 * x, 2 * y) + at (2 * x + 1, 2 * y) + at (2 * x, 2 * y + 1) + at (2 * x + 1, 2 * y + 1)) / 4.0f;
                sum += std::abs (cell - half.at (x, y));
            }

        return sum / (half.width * half.height);
    }

    const int width, height;
    std::vector<float> levels;
};

juce::Image enlarged (const juce::Image& image, juce::Graphics::ResamplingQuality quality)
{
    juce::Image result (juce::Image::RGB, image.getWidth() * 2, image.getHeight() * 2, true);
    juce::Graphics g (result);
    g.setImageResamplingQuality (quality);
    g.drawImageTransformed (image, juce::AffineTransform::scale (2.0f));
    return result;
}

} // namespace

class HostedWindow : public ScreenTest
{
protected:
    // Waits until two pictures of the window a moment apart are the same: artwork loaded, nothing moving.
    juce::Image settledPicture()
    {
        auto current = screen->capture (windowArea());
        ScreenDriver::waitFor ([&]
        {
            pumpMessages (250);
            auto next = screen->capture (windowArea());
            const auto same = sameImage (current, next);
            current = next;
            return same;
        }, 10000, 0);
        return current;
    }

    static bool sameImage (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }
};

TEST_F (HostedWindow, InAnLv2HostTheWindowShowsTheCatalogueAndTakesTyping)
{
    auto plugin = loadBridgePlugin (48000.0, 512, BridgeFormat::lv2);
    ASSERT_NE (plugin, nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditor());
    ASSERT_NE (editor, nullptr);
    HostWindow window (*editor);
    ASSERT_TRUE (ScreenDriver::waitFor ([&] { return editor->isShowing() && editor->getWidth() == 980; }, 10000))
        << editor->getWidth() << " x " << editor->getHeight();
    windowOrigin = editor->getScreenPosition();

    juce::String read;
    ASSERT_TRUE (showsText (pageLabelArea, "Page 1 of", 20000, &read)) << read;
    snap ("lv2-window");

    EXPECT_TRUE (searchesFor ("drums loop"));
    snap ("lv2-searched");
}

TEST_F (HostedWindow, AtDisplayScaleTwoTheWindowDrawsSharpAtTwiceTheSize)
{
    auto plugin = loadBridgePlugin (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditor());
    ASSERT_NE (editor, nullptr);
    HostWindow window (*editor);
    ASSERT_TRUE (ScreenDriver::waitFor ([&] { return editor->isShowing() && editor->getWidth() == 980; }, 10000));
    windowOrigin = editor->getScreenPosition();

    juce::String read;
    ASSERT_TRUE (showsText (pageLabelArea, "Page 1 of", 20000, &read)) << read;
    const auto single = settledPicture();
    snap ("scale-1");

    // The host tells the plug-in its display scale, as for a window moved to a high-density screen.
    editor->setScaleFactor (2.0f);
    ASSERT_TRUE (ScreenDriver::waitFor ([&] { return editor->getWidth() == 1960 && editor->getHeight() == 1440; }, 5000))
        << editor->getWidth() << " x " << editor->getHeight();
    windowScale = 2;
    const auto doubled = settledPicture();
    snap ("scale-2");

    // The same window, twice the size, drawn anew at the finer grid rather than enlarged.
    const Grey small (single), large (doubled);
    EXPECT_LT (large.meanDifferenceFromHalf (small), 6.0) << "the doubled window does not show what the single one showed";
    const Grey blurred (enlarged (single, juce::Graphics::highResamplingQuality));
    const Grey blocky (enlarged (single, juce::Graphics::lowResamplingQuality));
    EXPECT_GT (large.edgeEnergy(), 1.5 * blurred.edgeEnergy()) << "edges as soft as an enlarged picture's";
    EXPECT_GT (large.mixedCells(), 4 * blocky.mixedCells() + 2000) << "pixels doubled, not drawn finer";

    // Text stays legible, and the pointer and keys still reach the right controls.
    EXPECT_TRUE (searchesFor ("drums loop"));
    snap ("scale-2-searched");
}

} // namespace tovarine::test
