/*
 * Checks three filter controls: MultiSelectFilter's menu and how it applies a menu result,
 * KeyFilterButton's key panel rules and layout, and ClearFilterButton's painting. No real menu or
 * panel is ever shown. linesOf flattens a PopupMenu into MenuLine records, and the key panel's
 * children are clicked by index through their onClick handlers.
 */
#include "design/TovarineLookAndFeel.h"
#include "ui/ClearFilterButton.h"
#include "ui/KeyFilterButton.h"
#include "ui/MultiSelectFilter.h"
#include "ui/RenderSupport.h"

#include <gtest/gtest.h>

namespace tovarine
{

namespace
{
struct MenuLine
{
    int id;
    juce::String text;
    bool enabled, ticked, separator;
};

// Walks the menu's top-level items in order, separators included, copying only the fields the
// tests compare.
std::vector<MenuLine> linesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuLine> lines;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        lines.push_back ({ item.itemID, item.text, item.isEnabled, item.isTicked, item.isSeparator });
    }

    return lines;
}
} // namespace

// Results 1 to 3 are 1-based positions in choices. 1 toggles House on, 2 adds Techno and the label
// turns into a count, and 1 again toggles House off. The menu is the clear item, a separator and
// the three choices, ticked by selection. A result of 0, or of 4 (past the three choices), leaves
// changes at 3.
TEST (MultiSelectFilter, EachMenuChoiceTogglesOneValue)
{
    MultiSelectFilter genre ("Genre");
    genre.choices = { { "house", "House" }, { "techno", "Techno" }, { "dnb", "Drum & Bass" } };
    int changes = 0;
    genre.onChange = [&] { ++changes; };
    EXPECT_EQ (genre.getButtonText(), "Genre: All");

    genre.applyMenuResult (1);
    EXPECT_EQ (genre.getButtonText(), "Genre: House");
    genre.applyMenuResult (2);
    EXPECT_EQ (genre.getButtonText(), "Genre (2)");
    EXPECT_EQ (changes, 2);

    const auto lines = linesOf (genre.createChoicesMenu());
    ASSERT_EQ (lines.size(), 5u);
    EXPECT_EQ (lines[0].id, MultiSelectFilter::clearItemId);
    EXPECT_EQ (lines[0].text, "Clear genre filter");
    EXPECT_TRUE (lines[0].enabled);
    EXPECT_TRUE (lines[1].separator);
    EXPECT_TRUE (lines[2].ticked && lines[3].ticked);
    EXPECT_FALSE (lines[4].ticked);

    genre.applyMenuResult (1);
    EXPECT_EQ (genre.getButtonText(), "Genre: Techno");
    EXPECT_EQ (genre.selectedIds, juce::StringArray ("techno"));

    genre.applyMenuResult (0);
    genre.applyMenuResult (4);
    EXPECT_EQ (changes, 3) << "dismissing or an unknown result changes nothing";

    genre.applyMenuResult (MultiSelectFilter::clearItemId);
    EXPECT_EQ (genre.getButtonText(), "Genre: All");
    EXPECT_EQ (changes, 4);
}

// With no choices the clear item is disabled and a disabled placeholder line follows the
// separator; a selected id matching no choice is shown as the raw id.
TEST (MultiSelectFilter, EmptyChoicesAndUnknownIds)
{
    MultiSelectFilter label ("Label");
    const auto lines = linesOf (label.createChoicesMenu());
    ASSERT_EQ (lines.size(), 3u);
    EXPECT_FALSE (lines[0].enabled) << "nothing to clear";
    EXPECT_EQ (lines[2].text, "No options available");
    EXPECT_FALSE (lines[2].enabled);

    label.selectedIds.add ("gone-label");
    label.refreshLabel();
    EXPECT_EQ (label.getButtonText(), "Label: gone-label");
}

// Children 0 to 11 are the notes, then Major, Minor, Atonal and Clear at 12 to 15. Atonal clears
// the tonic and a note clears Atonal, while clicking the selected quality again unsets it. Each of
// the eight clicks fires onChange once, hence 8.
TEST (KeyFilterButton, PanelRulesForTonicAndQuality)
{
    KeyFilterButton key;
    int changes = 0;
    key.onChange = [&] { ++changes; };
    auto panel = key.createKeyPanel();
    ASSERT_EQ (panel->getNumChildComponents(), 16);
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 280, 260));

    // Calls onClick directly, so any toggle state read afterwards was set by the panel's handler.
    const auto click = [&] (int index) { dynamic_cast<juce::Button*> (panel->getChildComponent (index))->onClick(); };
    const auto toggled = [&] (int index) { return dynamic_cast<juce::Button*> (panel->getChildComponent (index))->getToggleState(); };
    const int C = 0, Atonal = 14, Minor = 13, Major = 12, Clear = 15;

    click (C);
    EXPECT_EQ (key.getButtonText(), "Key: C");
    click (Atonal);
    EXPECT_EQ (key.tonic, "");
    EXPECT_EQ (key.quality, "atonal");
    EXPECT_EQ (key.getButtonText(), "Key: Atonal");
    EXPECT_TRUE (toggled (Atonal));
    EXPECT_FALSE (toggled (C));

    click (C);
    EXPECT_EQ (key.getButtonText(), "Key: C");
    EXPECT_FALSE (toggled (Atonal));

    click (Minor);
    click (1); // C#/Db
    EXPECT_EQ (key.getButtonText(), "Key: C#/Db Minor");
    EXPECT_TRUE (toggled (1) && toggled (Minor));
    click (Minor);
    EXPECT_EQ (key.quality, "");
    click (Major);
    click (Clear);
    EXPECT_EQ (key.getButtonText(), "Key: All");
    EXPECT_EQ (changes, 8);

    key.quality = "1";
    key.tonic.clear();
    key.refresh();
    EXPECT_EQ (key.getButtonText(), "Key: Major");
}

// Naturals sit on the lower row at y = 68, 33 px wide, and sharps on the upper row at y = 24, 35
// px wide, as on a keyboard; the quality buttons follow and Clear spans the full inner width at
// the bottom.
TEST (KeyFilterButton, PanelIsAKeyboardOfRoundToggles)
{
    KeyFilterButton key;
    auto panel = key.createKeyPanel();
    const auto boundsOf = [&] (int i) { return panel->getChildComponent (i)->getBounds(); };

    EXPECT_EQ (boundsOf (0), juce::Rectangle<int> (10, 68, 33, 38));  // C
    EXPECT_EQ (boundsOf (1), juce::Rectangle<int> (29, 24, 35, 38));  // C#/Db
    EXPECT_EQ (boundsOf (6), juce::Rectangle<int> (140, 24, 35, 38)); // F#/Gb
    EXPECT_EQ (boundsOf (11), juce::Rectangle<int> (232, 68, 33, 38)); // B
    EXPECT_EQ (boundsOf (13), juce::Rectangle<int> (144, 118, 126, 38));
    EXPECT_EQ (boundsOf (15), juce::Rectangle<int> (10, 214, 260, 32));

    // A note's tooltip is its name; switched on, it fills with the accent colour and, being round,
    // leaves its top-left corner transparent.
    auto* note = dynamic_cast<KeyNoteButton*> (panel->getChildComponent (0));
    ASSERT_NE (note, nullptr);
    EXPECT_EQ (note->getTooltip(), "C");
    note->setToggleState (true, juce::dontSendNotification);
    const auto on = test::render (*note);
    EXPECT_TRUE (test::near (on.getPixelAt (16, 6), design::accent)) << "on fill";
    EXPECT_EQ (on.getPixelAt (0, 0).getAlpha(), 0) << "round";
}

// Idle, only the white cross is drawn and (3, 11) stays clear; highlighted adds a white backdrop
// at alpha 0x1a there, pressed at 0x33.
TEST (ClearFilterButton, IsACrossThatLightsUnderTheMouse)
{
    ClearFilterButton clear;
    EXPECT_EQ (clear.getName(), "Clear filter");
    clear.setSize (22, 22);

    const auto idle = test::render (clear);
    EXPECT_TRUE (test::near (idle.getPixelAt (11, 11), design::white, 30)) << "cross centre";
    EXPECT_EQ (idle.getPixelAt (3, 11).getAlpha(), 0);

    const auto lit = test::draw (22, 22, [&] (auto& g) { clear.paintButton (g, true, false); });
    EXPECT_TRUE (test::near (lit.getPixelAt (3, 11), design::white.withAlpha ((juce::uint8) 0x1a)));
    const auto pressed = test::draw (22, 22, [&] (auto& g) { clear.paintButton (g, true, true); });
    EXPECT_TRUE (test::near (pressed.getPixelAt (3, 11), design::white.withAlpha ((juce::uint8) 0x33)));
}

} // namespace tovarine
