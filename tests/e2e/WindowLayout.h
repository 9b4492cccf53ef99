/*
 * Fixed places in the plug-in's window at its opening size of 980 x 720, in window pixels, meant
 * to go through ScreenTest::onScreen before a click or read. The list rows are derived from one
 * origin and a fixed pitch rather than stored one by one.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tovarine::test
{

// The window's layout at its opening size of 980 x 720, in window pixels.
inline const juce::Rectangle<int> searchBoxArea { 270, 18, 440, 38 };
inline const juce::Rectangle<int> accountButtonArea { 868, 16, 90, 42 };
inline const juce::Rectangle<int> accountLabelArea { 186, 88, 376, 42 };
inline const juce::Rectangle<int> pitchControlArea { 856, 88, 100, 42 };
inline const juce::Rectangle<int> genreFilterArea { 180, 184, 148, 38 };
inline const juce::Rectangle<int> pageLabelArea { 416, 632, 164, 30 };
inline const juce::Rectangle<int> statusArea { 26, 680, 722, 40 };
inline const juce::Rectangle<int> volumeSliderArea { 806, 680, 150, 40 };
inline const juce::Rectangle<int> signInCardArea { 260, 163, 460, 394 };
inline const juce::Rectangle<int> clearSearchArea { 678, 22, 28, 30 };
inline const juce::Rectangle<int> clearFiltersArea { 862, 140, 94, 36 };
inline const juce::Rectangle<int> packsTabArea { 106, 88, 66, 42 };
inline const juce::Rectangle<int> packCardTitleArea { 292, 272, 396, 40 };
inline const juce::Rectangle<int> packCardPriceArea { 288, 368, 404, 30 };
inline const juce::Rectangle<int> packCardYesArea { 588, 398, 100, 50 };
// The status line's end while the standalone app has no audio output.
inline const juce::Rectangle<int> audioSettingsArea { 628, 686, 120, 28 };
// The top-left corner of the list's first row, with each row 66 pixels below the one before.
inline const juce::Point<int> listOrigin { 24, 234 };
inline constexpr int rowPitch = 66;
// Tests look for a row to use only among these, so it is in view without scrolling.
inline constexpr int visibleRows = 5;

// Each control sits at a fixed offset within its row: playButtonInRow (2) is (24 + 27, 234 + 132 +
// 31) = (51, 397).
inline juce::Point<int> playButtonInRow (int row) { return listOrigin + juce::Point<int> (27, rowPitch * row + 31); }
inline juce::Point<int> downloadButtonInRow (int row) { return listOrigin + juce::Point<int> (889, rowPitch * row + 31); }
inline juce::Point<int> fullPackButtonInRow (int row) { return listOrigin + juce::Point<int> (828, rowPitch * row + 31); }
// titleOfRow (1) is (128, 306, 252, 27).
inline juce::Rectangle<int> titleOfRow (int row) { return { listOrigin.x + 104, listOrigin.y + rowPitch * row + 6, 252, 27 }; }
inline juce::Point<int> rowBackground (int row) { return listOrigin + juce::Point<int> (50, rowPitch * row + 4); }

} // namespace tovarine::test
