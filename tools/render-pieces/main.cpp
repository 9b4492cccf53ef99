// Paints the pieces of the browser window into PNG files: rows.png (every kind of result
// row, wide and narrow), filter-bar.png (filter controls, tool controls, sliders and the
// key panel) and menu.png (a filter menu, a tooltip and the drag card).
#include "design/TovarineLookAndFeel.h"
#include "service/ApiClient.h"
#include "ui/ClearFilterButton.h"
#include "ui/DownloadDragButton.h"
#include "ui/KeyFilterButton.h"
#include "ui/MultiSelectFilter.h"
#include "ui/PageNavigationButton.h"
#include "ui/PitchDragButton.h"
#include "ui/ResultRow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>

using namespace tovarine;

namespace
{
// Writes the image as PNG and returns false if the file can't be opened or the encoder fails; main
// collects these results into its exit code.
bool savePng (const juce::Image& image, const juce::File& file)
{
    // A JUCE FileOutputStream appends to an existing file, so the old file is removed first;
    // without this a rerun would add the new PNG after the previous one's bytes.
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

// Builds a sample with fixed metadata; the id also shifts the duration (id 3 gives 10.5 s) and the
// waveform phase, so each row looks a little different.
Sound sampleSound (int64_t id, const juce::String& title, bool owned)
{
    Sound s;
    s.id = id;
    s.title = title;
    s.pack = "Afro House Essentials";
    s.publisher = "Tovarine";
    s.key = "F#m";
    s.bpm = 124.0;
    s.duration = 7.5 + (double) id;
    s.isLoop = true;
    s.owned = owned;
    s.creditCost = 2;
    s.packId = 40;

    // Each of the 120 points is 0.2 plus a decaying varying part: 0.8 × |sin(0.21 i + id)| ×
    // e^(−0.01 i). For id 1 the first point is 0.2 + 0.8 × 0.841 ≈ 0.87, and every point stays
    // between 0.2 and 1.0.
    for (int i = 0; i < 120; ++i)
        s.waveform.push_back ((float) (0.2 + 0.8 * std::abs (std::sin (i * 0.21 + (double) id)) * std::exp (-0.01 * i)));

    return s;
}

// A pack row has packId equal to its own id, 40 samples, and ownedSamples of them owned; pack 52
// passes 40, so every sample counts as owned.
Sound packSound (int64_t id, const juce::String& title, bool owned, int ownedSamples)
{
    Sound s;
    s.id = id;
    s.packId = id;
    s.isPack = true;
    s.title = title;
    s.publisher = "A Label With A Very Long Name Indeed";
    s.owned = owned;
    s.sampleCount = 40;
    s.ownedSampleCount = ownedSamples;
    return s;
}

// Each Kind pairs a Sound with a row width and an optional tweak that is applied after the row is
// sized; a nullptr tweak leaves the row in its default state.
juce::Image renderRows (TovarineLookAndFeel& look)
{
    struct Kind
    {
        Sound sound;
        int width;
        std::function<void (ResultRow&)> setUp;
    };

    std::vector<Kind> kinds;
    kinds.push_back ({ sampleSound (1, "Bass Loop A Minor 01 (not owned)", false), 980, nullptr });
    kinds.push_back ({ sampleSound (2, "Bass Loop F Minor 01 (owned, file not here)", true), 980, nullptr });
    kinds.push_back ({ sampleSound (3, "Drum Loop 06 (owned and downloaded)", true), 980, nullptr });
    kinds.push_back ({ sampleSound (4, "Horn Loop A Minor (playing)", false), 980, [] (ResultRow& r) { r.setPlaybackState (true, 0.42); } });
    kinds.push_back ({ sampleSound (5, "Lead Loop C Minor (hovered)", false), 980, [] (ResultRow& r) { r.hovered = true; } });
    kinds.push_back ({ sampleSound (6, "Keyboard-selected row with a title long enough to fade out at the end of its column", false), 980,
                       [] (ResultRow& r) { r.keyboardMode = r.keyboardSelected = true; } });
    kinds.push_back ({ sampleSound (7, "Drum Fill 01 (downloading)", false), 980, [] (ResultRow& r) { r.setDownloading (true); } });
    kinds.push_back ({ packSound (50, "Afro House Essentials (new pack row)", false, 12), 980, nullptr });
    kinds.push_back ({ packSound (51, "Deep Techno Tools (12 of 40 owned)", false, 12), 980, [] (ResultRow& r) { r.refreshDownloadTooltip(); } });
    kinds.push_back ({ packSound (52, "Jungle Breaks (pack downloaded)", true, 40), 980, [] (ResultRow& r) { r.refreshDownloadTooltip(); } });
    kinds.push_back ({ sampleSound (8, "Narrow row, 739 px: no waveform, duration or tempo", false), 739, nullptr });
    kinds.push_back ({ packSound (53, "Narrow pack row", false, 0), 739, nullptr });

    // main points HOME at a scratch folder before calling this, so these files land there; they
    // hold only a few bytes, enough for the rows of sound 3 and pack 52 to find a file on disk.
    auto folder = ApiClient::downloadFolder();
    folder.createDirectory();
    folder.getChildFile ("3-drum-loop-06.wav").replaceWithText ("RIFF");
    folder.getChildFile ("pack-52-jungle.zip").replaceWithText ("PK");

    // Each row is 62 px tall plus a 4 px gap, so the 12 kinds need 10 + 66 × 12 = 802 px of image
    // height.
    const int pitch = 66;
    juce::Image image (juce::Image::ARGB, 1000, 10 + pitch * (int) kinds.size(), true);
    juce::Graphics g (image);
    g.fillAll (design::midnight);

    for (size_t i = 0; i < kinds.size(); ++i)
    {
        // The row is built from its Sound alone; the remaining constructor arguments are left
        // empty.
        ResultRow row (kinds[i].sound, {}, {}, {}, {}, {}, {});
        row.setLookAndFeel (&look);
        row.setBounds (0, 0, kinds[i].width, 62);

        if (kinds[i].setUp)
            kinds[i].setUp (row);

        // setOrigin moves relative to the current origin, and reduceClipRegion only shrinks the
        // clip. Restoring both after each row keeps row i at (10, 10 + 66 i), so row 2 is drawn at
        // y = 142; without the restore, offsets would pile up and later rows would be clipped
        // away.
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (10, 10 + pitch * (int) i);
        g.reduceClipRegion (row.getLocalBounds());
        // The row is never put on screen, so paintEntireComponent draws it and its children
        // straight into the image.
        row.paintEntireComponent (g, true);
        // The look-and-feel is detached before the row is destroyed, so no component still refers
        // to look when main destroys it.
        row.setLookAndFeel (nullptr);
    }

    return image;
}

// Children of bar pick up its look-and-feel through their parent, so only bar has setLookAndFeel
// called on it.
juce::Image renderFilterBar (TovarineLookAndFeel& look)
{
    juce::Component bar;
    bar.setLookAndFeel (&look);
    bar.setSize (1000, 330);

    MultiSelectFilter genre ("Genre"), instrument ("Instrument"), label ("Label");
    genre.choices = { { "house", "House" }, { "techno", "Techno" } };
    genre.selectedIds = { "house", "techno" };
    genre.refreshLabel();
    // The activeFilter property is set to true on the genre and key filters, and the crosses are
    // placed inside those two below.
    genre.getProperties().set ("activeFilter", true);
    ClearFilterButton clearGenre;

    KeyFilterButton key;
    key.tonic = "10";
    key.quality = "2";
    key.refresh();
    key.getProperties().set ("activeFilter", true);
    ClearFilterButton clearKey;

    juce::ComboBox type, sort;
    type.addItem ("Type: All", 1);
    type.addItem ("Loops", 2);
    type.setSelectedId (1);
    sort.addItem ("Most popular", 1);
    sort.setSelectedId (1);

    // Both combo boxes get the same surface, text, outline and arrow colours.
    for (auto* box : { &type, &sort })
    {
        box->setColour (juce::ComboBox::backgroundColourId, design::surface);
        box->setColour (juce::ComboBox::textColourId, design::white);
        box->setColour (juce::ComboBox::outlineColourId, design::white.withAlpha ((juce::uint8) 0x33));
        box->setColour (juce::ComboBox::arrowColourId, design::white);
    }

    juce::TextButton clearFilters ("Clear filters"), sounds ("Sounds"), packs ("Packs"), tempoSync ("Tempo sync");
    clearFilters.setColour (juce::TextButton::buttonColourId, design::midnight);
    // The toggle state is set without sending a notification, so no listener runs during setup.
    sounds.setToggleState (true, juce::dontSendNotification);
    tempoSync.setToggleState (true, juce::dontSendNotification);

    PitchDragButton pitchButton;
    pitchButton.setButtonText ("Pitch: +3");
    PageNavigationButton first ("First", false, true), previous ("Previous", false, false), next ("Next", true, false),
        last ("Last", true, true);
    first.setEnabled (false);
    previous.setEnabled (false);

    juce::Slider volume (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    volume.getProperties().set ("previewVolume", true);
    volume.setRange (0.0, 1.0, 0.001);
    volume.setValue (0.7);
    juce::Slider exact (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    exact.setRange (40.0, 250.0, 1.0);
    exact.setValue (124.0);
    juce::Slider range (juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox);
    range.setRange (40.0, 250.0, 1.0);
    range.setMinAndMaxValues (90.0, 128.0);

    // Each entry gives a child its fixed rectangle inside the 1000 px bar; the loop below adds
    // them and places them in this order.
    const std::pair<juce::Component*, juce::Rectangle<int>> placed[] = {
        { &type, { 10, 10, 150, 38 } },        { &genre, { 168, 10, 150, 38 } },      { &instrument, { 326, 10, 150, 38 } },
        { &key, { 484, 10, 160, 38 } },        { &sort, { 652, 10, 150, 38 } },       { &clearFilters, { 810, 10, 120, 38 } },
        { &sounds, { 10, 60, 76, 42 } },       { &packs, { 92, 60, 66, 42 } },        { &tempoSync, { 700, 60, 112, 42 } },
        { &pitchButton, { 820, 60, 100, 42 } }, { &first, { 10, 115, 58, 30 } },     { &previous, { 74, 115, 82, 30 } },
        { &next, { 320, 115, 66, 30 } },       { &last, { 392, 115, 58, 30 } },       { &volume, { 500, 115, 150, 30 } },
        { &exact, { 10, 160, 420, 40 } },      { &range, { 10, 210, 420, 40 } },
    };

    for (const auto& [component, area] : placed)
    {
        bar.addAndMakeVisible (component);
        component->setBounds (area);
    }

    // The clear crosses sit inside their active filters, in the 36 px kept free on the right.
    bar.addAndMakeVisible (clearGenre);
    // The 22 px cross sits 7 px in from the filter's right edge and 8 px down. The genre filter
    // spans x 168–318 and y 10–48, so the cross covers x 289–311 and y 18–40, centred vertically
    // in the 38 px box.
    clearGenre.setBounds (genre.getRight() - 29, genre.getY() + 8, 22, 22);
    bar.addAndMakeVisible (clearKey);
    clearKey.setBounds (key.getRight() - 29, key.getY() + 8, 22, 22);

    // The panel is owned by this function and is added to bar like any other child, placed at
    // (500, 160) beside the sliders.
    auto panel = key.createKeyPanel();
    bar.addAndMakeVisible (*panel);
    panel->setTopLeftPosition (500, 160);
    dynamic_cast<juce::Button*> (panel->getChildComponent (9))->setToggleState (true, juce::dontSendNotification);

    // The image is 100 px taller than bar's 330 px.
    juce::Image image (juce::Image::ARGB, bar.getWidth(), 430, true);
    juce::Graphics g (image);
    g.fillAll (design::midnight);
    bar.paintEntireComponent (g, true);

    // Copies of a JUCE Image share their pixel data, so this copy is cheap.
    const auto result = image;
    // Children and the look-and-feel are detached before the locals are destroyed. bar was
    // declared first, so it is destroyed last.
    bar.removeAllChildren();
    bar.setLookAndFeel (nullptr);
    return result;
}

// The menu, tooltip and drag card are drawn by calling look's drawing methods directly, without a
// real popup menu or tooltip window.
juce::Image renderMenu (TovarineLookAndFeel& look)
{
    juce::Image image (juce::Image::ARGB, 640, 330, true);
    juce::Graphics g (image);
    g.fillAll (design::midnight);

    const int x = 10, y = 10, w = 260;
    g.setColour (design::surface);
    // The backing box is 32 × 6 + 9 + 8 = 209 px tall: six 32 px items, one 9 px separator and 8
    // px of padding. Items start 4 px down at y 14 and end at y 215, which leaves 4 px above the
    // box's bottom at 219.
    g.fillRoundedRectangle (juce::Rectangle<float> ((float) x, (float) y, (float) w, 32.0f * 6 + 9 + 8), 6.0f);

    struct Item
    {
        const char* text;
        bool separator, active, highlighted, ticked, subMenu;
    };
    const Item items[] = {
        { "Clear genre filter", false, true, false, false, false },
        { "", true, true, false, false, false },
        { "House", false, true, false, true, false },
        { "Techno", false, true, true, false, false },
        { "Drum & Bass", false, true, true, true, false },
        { "No options available", false, false, false, false, false },
        { "More genres", false, true, false, false, true },
    };

    int top = y + 4;

    for (const auto& item : items)
    {
        const int h = item.separator ? 9 : 32;
        const juce::Rectangle<int> area (x, top + (item.separator ? 4 : 0), w, item.separator ? 1 : h);
        look.drawPopupMenuItem (g, area, item.separator, item.active, item.highlighted, item.ticked, item.subMenu, item.text,
                                {}, nullptr, nullptr);
        top += h;
    }

    {
        // The saved state undoes the tooltip's origin before the drag card is drawn at absolute
        // coordinates.
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (300, 10);
        look.drawTooltip (g, "Click to download - 2 credit(s), then drag into your DAW", 320, 44);
    }

    DownloadDragButton dragButton;
    dragButton.setLookAndFeel (&look);
    // The drag card is drawn below the tooltip at (300, 80); the look-and-feel is attached only
    // while the card is built.
    const auto card = dragButton.createDragImage (juce::File ("/tmp/12-Bass Loop A Minor 01.wav"));
    g.drawImageAt (card, 300, 80);
    dragButton.setLookAndFeel (nullptr);

    return image;
}
} // namespace

// Takes an optional output folder name, relative to the working directory, with pieces as the
// default. It returns 1 if any of the three PNGs failed to write.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;

    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "pieces");
    out.createDirectory();

    // Downloaded files for the "owned" rows live in a scratch home, never the real one.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("render-home", {});
    home.createDirectory();
    // HOME is changed before look or any row exists, so every file the rows touch stays in the
    // scratch folder.
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    TovarineLookAndFeel look;
    bool ok = savePng (renderRows (look), out.getChildFile ("rows.png"));
    // The save is called before && ok, so each image is still attempted after an earlier one has
    // failed.
    ok = savePng (renderFilterBar (look), out.getChildFile ("filter-bar.png")) && ok;
    ok = savePng (renderMenu (look), out.getChildFile ("menu.png")) && ok;

    // The scratch home and the placeholder files in it are removed once all three images are
    // written.
    home.deleteRecursively();
    std::cout << (ok ? "wrote " : "could not write ") << out.getFullPathName() << std::endl;
    return ok ? 0 : 1;
}
