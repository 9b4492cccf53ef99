/*
 * Keeps the key filter as two strings, tonic and quality, and edits them through a pop-up panel of
 * sixteen buttons. Each panel button's index is passed to applyPanelChoice, which changes the
 * strings and calls refresh to relabel the filter button; the panel then re-reads the strings in
 * update and only after that calls onChange. The panel holds its owner through a SafePointer, so
 * clicks that arrive after the filter button is gone do nothing. KeyNoteButton draws the panel's
 * round toggles from the colours the panel sets on them.
 */
#include "ui/KeyFilterButton.h"

#include "design/TovarineLookAndFeel.h"

namespace tovarine
{

// Index i is the name shown for tonic value i + 1: "C" is tonic "1" and "B" is tonic "12".
const juce::StringArray KeyFilterButton::noteNames { "C", "C#/Db", "D", "D#/Eb", "E", "F",
                                                     "F#/Gb", "G", "G#/Ab", "A", "A#/Bb", "B" };

namespace
{
// Panel indices after the twelve notes, shared by the panel's layout, update and applyPanelChoice.
constexpr int majorIndex = 12, minorIndex = 13, atonalIndex = 14, clearIndex = 15;

class KeyPanel : public juce::Component
{
public:
    // setSize 280 x 260 fits the bottom row, which runs from x 10 to 270 and from y 214 to 246.
    explicit KeyPanel (KeyFilterButton& button) : owner (&button)
    {
        setSize (280, 260);

        // Naturals below, accidentals above, as on a keyboard.
        const int naturalX[] = { 10, 47, 84, 121, 158, 195, 232 };
        const int accidentalX[] = { 29, 66, 140, 177, 214 };
        int natural = 0, accidental = 0;

        // Index i is both the button's place in buttons and the choice handed to applyPanelChoice.
        for (int i = 0; i < 16; ++i)
        {
            juce::Button* b = nullptr;

            if (i < clearIndex)
            {
                // Indices 12 to 14 take their text from Major, Minor and Atonal at i - 12; only
                // index 15 is a plain text button.
                const auto text = i < 12 ? KeyFilterButton::noteNames[i] : juce::StringArray { "Major", "Minor", "Atonal" }[i - 12];
                b = buttons.add (new KeyNoteButton (text));
            }
            else
            {
                b = buttons.add (new juce::TextButton ("Clear key"));
            }

            if (i < 12)
            {
                // The two counters consume the x tables in note order: five names contain "#" and
                // seven do not, matching the table sizes. Accidentals sit higher, at y 24 above y
                // 68, and are 35 px wide against 33.
                const bool isAccidental = KeyFilterButton::noteNames[i].contains ("#");
                b->setBounds (isAccidental ? accidentalX[accidental++] : naturalX[natural++], isAccidental ? 24 : 68,
                              isAccidental ? 35 : 33, 38);
            }
            else if (i == majorIndex || i == minorIndex)
            {
                // Major at x 10 and Minor at x 144, each 126 px wide, leave an 8 px gap and
                // together span x 10 to 270.
                b->setBounds (i == majorIndex ? 10 : 144, 118, 126, 38);
            }
            else if (i == atonalIndex)
            {
                b->setBounds (10, 166, 260, 38);
            }
            else
            {
                b->setBounds (10, 214, 260, 32);
            }

            b->setColour (juce::TextButton::buttonColourId, design::surface);
            b->setColour (juce::TextButton::buttonOnColourId, design::accent);
            b->setColour (juce::TextButton::textColourOffId, design::white);
            b->setColour (juce::TextButton::textColourOnId, juce::Colour (0xff000000));
            b->onClick = [this, i]
            {
                if (owner == nullptr)
                    return;

                // An index that is no choice changes nothing, so the panel neither refreshes nor
                // reports.
                if (! owner->applyPanelChoice (i))
                    return;

                // The change is reported last, once the panel shows it.
                update();

                if (owner != nullptr && owner->onChange)
                    owner->onChange();
            };
            addAndMakeVisible (b);
        }

        // The panel opens already showing the current key.
        update();
    }

    void update()
    {
        if (owner == nullptr)
            return;

        // Toggles come only from the owner's strings: tonic "3" lights D at index 2. The Clear key
        // button never toggles.
        for (int i = 0; i < 12; ++i)
            buttons[i]->setToggleState (owner->tonic == juce::String (i + 1), juce::dontSendNotification);

        buttons[majorIndex]->setToggleState (owner->quality == "1", juce::dontSendNotification);
        buttons[minorIndex]->setToggleState (owner->quality == "2", juce::dontSendNotification);
        buttons[atonalIndex]->setToggleState (owner->quality == "atonal", juce::dontSendNotification);
    }

    void paint (juce::Graphics& g) override { g.fillAll (design::surface); }

    juce::Component::SafePointer<KeyFilterButton> owner;
    juce::OwnedArray<juce::Button> buttons;
};
} // namespace

// The same colours on and off keep the filter button looking the same whatever its toggle state.
KeyFilterButton::KeyFilterButton() : juce::TextButton ("Key: All")
{
    setColour (juce::TextButton::buttonColourId, design::midnight);
    setColour (juce::TextButton::buttonOnColourId, design::midnight);
    setColour (juce::TextButton::textColourOffId, design::white);
    setColour (juce::TextButton::textColourOnId, design::white);
    onClick = [this] { showKeyPanel(); };
}

void KeyFilterButton::refresh()
{
    // A non-numeric tonic gives 0, which is out of range and so shows no note.
    const int note = tonic.getIntValue();
    juce::String label = tonic.isNotEmpty() && note >= 1 && note <= 12 ? noteNames[note - 1] : juce::String();

    if (quality.isNotEmpty())
    {
        if (label.isNotEmpty())
            label << " ";

        // Any non-empty quality other than "atonal" or "1" reads as Minor.
        label << (quality == "atonal" ? "Atonal" : quality == "1" ? "Major" : "Minor");
    }

    // For example, tonic "10" with quality "2" gives noteNames[9], so "Key: A Minor"; both strings
    // empty give "Key: All".
    const auto text = "Key: " + (label.isEmpty() ? juce::String ("All") : label);

    // The text is set only when it changes, saving a needless repaint.
    if (getButtonText() != text)
        setButtonText (text);
}

bool KeyFilterButton::applyPanelChoice (int index)
{
    if (index >= 0 && index < 12)
    {
        const juce::String note (index + 1);
        // Clicking the chosen note again clears it; choosing any note drops "atonal", which cannot
        // go with a tonic.
        tonic = tonic == note ? juce::String() : note;

        if (quality == "atonal")
            quality.clear();
    }
    else if (index == majorIndex || index == minorIndex)
    {
        const juce::String value (index == majorIndex ? "1" : "2");
        // Major and Minor toggle the same way and keep the tonic.
        quality = quality == value ? juce::String() : value;
    }
    else if (index == atonalIndex)
    {
        tonic.clear();
        // Atonal clears the tonic in both directions, whether it turns on or off.
        quality = quality == "atonal" ? juce::String() : juce::String ("atonal");
    }
    else if (index == clearIndex)
    {
        tonic.clear();
        quality.clear();
    }
    else
    {
        return false;
    }

    refresh();
    return true;
}

std::unique_ptr<juce::Component> KeyFilterButton::createKeyPanel()
{
    auto panel = std::make_unique<KeyPanel> (*this);
    // The panel draws with the same look-and-feel as the button.
    panel->setLookAndFeel (&getLookAndFeel());
    return panel;
}

void KeyFilterButton::showKeyPanel()
{
    // The box points at the button's place on screen.
    keyPanelBox.show (createKeyPanel(), getScreenBounds(), getLookAndFeel());
}

KeyNoteButton::KeyNoteButton (const juce::String& text) : juce::Button (text)
{
    // The text passed to the base constructor is the component's name; the drawn text and the
    // tooltip are set from it here.
    setButtonText (text);
    setTooltip (text);
}

void KeyNoteButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool on = getToggleState();
    auto colour = findColour (on ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);

    // Hover uses accentHover when on and a 12% brighter colour when off; a press then darkens
    // either by 8%.
    if (highlighted)
        colour = on ? design::accentHover : colour.brighter (0.12f);

    if (down)
        colour = colour.darker (0.08f);

    const auto bounds = getLocalBounds().toFloat();
    // A radius of half the shorter side rounds each end completely, 16.5 px for a 33 x 38 note.
    // The outline is inset 0.5 px so its 1 px stroke stays inside the bounds.
    const float radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.0f;
    g.setColour (colour);
    g.fillRoundedRectangle (bounds, radius);
    g.setColour (design::white);
    g.drawRoundedRectangle (bounds.reduced (0.5f), radius - 0.5f, 1.0f);

    g.setColour (findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    g.setFont (TovarineLookAndFeel::withEmbeddedTypeface (*this, juce::Font (13.0f, juce::Font::bold)));
    // "C#/Db" becomes two lines, "C#" over "Db", within the two-line limit.
    g.drawFittedText (getButtonText().replace ("/", "\n"), getLocalBounds().reduced (2), juce::Justification::centred, 2);
}

} // namespace tovarine
