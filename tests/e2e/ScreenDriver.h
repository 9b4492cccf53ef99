#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

typedef struct _XDisplay Display;

namespace tovarine::test
{

// What a person at the screen does and sees: real pointer and key events through XTest,
// pictures of the screen, and the words on it read back by OCR (tesseract). Works on the
// X server named by DISPLAY; every input event is followed by a pump of the host's messages.
class ScreenDriver
{
public:
    struct Word
    {
        juce::String text;
        juce::Rectangle<int> bounds; // screen pixels
    };

    explicit ScreenDriver (juce::File screenshotFolder);
    ~ScreenDriver();

    bool isConnected() const { return display != nullptr; }
    static bool canRead(); // tesseract is installed

    juce::Image capture (juce::Rectangle<int> area) const;
    // Saves a picture of the area as "NN-name.png" in the screenshot folder; returns the file.
    juce::File snap (const juce::String& name, juce::Rectangle<int> area);

    // The words inside the area, left to right, top to bottom.
    std::vector<Word> readWords (juce::Rectangle<int> area) const;
    // The words of the area on one line, lower case and single-spaced.
    juce::String readText (juce::Rectangle<int> area) const;
    // The same for several areas at once: one pass of the OCR engine, which costs about a
    // second and a half to start, reads them all.
    juce::StringArray readTexts (const std::vector<juce::Rectangle<int>>& areas) const;

    void moveTo (juce::Point<int> p);
    void press();
    void release();
    void click (juce::Point<int> p);
    // Moves with the button held, in steps, as a hand would.
    void dragTo (juce::Point<int> p, int steps);
    void typeText (const juce::String& text);
    void pressKey (unsigned long keysym);
    // Holds a key (a modifier) down, or lets it go.
    void holdKey (unsigned long keysym, bool down);
    // A click-to-focus window manager's part: gives the keyboard to the window under the pointer.
    void focusWindowUnderPointer();

    // Where a shown window of that size lies on the screen (the deepest one, wherever a host
    // put its frame), if there is one.
    static std::optional<juce::Point<int>> findWindow (int width, int height);
    // The screen area of a shown window with that title, if there is one.
    static std::optional<juce::Rectangle<int>> findWindowNamed (const juce::String& title);

    // Pumps the host's messages until the condition holds or the time is up.
    static bool waitFor (const std::function<bool()>& condition, int timeoutMs, int pollMs = 40);

    // Keeps the last picture given to the OCR engine beside the screenshots, for a failed check.
    juce::File keepLastRead (const juce::String& name);

private:
    std::vector<Word> recognise (const juce::Image& shot) const;
    void settle (int ms = 30) const;

    Display* display = nullptr;
    juce::File folder;
    int shots = 0;
    mutable juce::Image lastRead;
};

// Lower case, with every run of blanks as one space: OCR text and expected text compare alike.
juce::String normalisedText (const juce::String& text);

} // namespace tovarine::test
