/*
 * Drives and reads an X display for end-to-end tests: it finds shown windows by size or title,
 * captures screen areas into images, saves numbered snapshots, reads text with the tesseract
 * command-line program, and fakes pointer and key input through XTest. Captures feed both
 * snapshots and reading: recognise prepares an image, runs tesseract, parses its word rows and
 * sorts them into reading order, and readWords, readText and readTexts build on it. Each input
 * call flushes the display and pumps messages before the next step. The driver's own display
 * connection serves capture and input, while the window search opens a connection of its own.
 */
#include "ScreenDriver.h"
#include "HostSupport.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tovarine::test
{

namespace
{
constexpr int ocrScale = 3; // the window's 13 to 16 px text reads reliably at three times its size
}

// Runs of spaces are collapsed by three passes of two-into-one, which reduce a run of up to eight
// spaces to one, so "Page\n\n1" becomes "page 1".
juce::String normalisedText (const juce::String& text)
{
    // OCR reads an apostrophe either way round.
    return text.toLowerCase()
        .replaceCharacters ("\t\r\n", "   ")
        .replace (juce::String::fromUTF8 ("\xe2\x80\x99"), "'")
        .replace (juce::String::fromUTF8 ("\xe2\x80\x98"), "'")
        .trim()
        .replace ("  ", " ")
        .replace ("  ", " ")
        .replace ("  ", " ");
}

ScreenDriver::ScreenDriver (juce::File screenshotFolder) : folder (std::move (screenshotFolder))
{
    // XOpenDisplay with nullptr connects to the display named by the DISPLAY environment variable
    // and may return null, which the destructor allows for.
    display = XOpenDisplay (nullptr);
    // snap and keepLastRead write their pictures into this folder.
    folder.createDirectory();
}

ScreenDriver::~ScreenDriver()
{
    if (display != nullptr)
        XCloseDisplay (display);
}

namespace
{
// Calls `visit` with every shown window and its screen area, from the root down.
void forEachShownWindow (const std::function<void (Display*, Window, juce::Rectangle<int>)>& visit)
{
    // A connection of its own, so the static finders work without a driver instance.
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    const auto root = DefaultRootWindow (display);
    // Programs make and drop windows while the tree is walked (Wine does at start-up): a window
    // gone meanwhile is skipped, where Xlib's own handler would end this process.
    const auto previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    // Depth first; a window that is not viewable is skipped with its whole subtree, since
    // IsViewable also requires every ancestor to be mapped.
    std::function<void (Window)> walk = [&] (Window window)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
            return;

        int x = 0, y = 0;
        Window child = 0;
        // Translates the window's origin to root coordinates, so nested children are reported in
        // absolute screen positions.
        XTranslateCoordinates (display, window, root, 0, 0, &x, &y, &child);
        visit (display, window, { x, y, attributes.width, attributes.height });

        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        // XQueryTree lists children bottom to top in stacking order, so later visits are windows
        // stacked higher.
        if (XQueryTree (display, window, &rootReturn, &parent, &children, &count) != 0)
        {
            for (unsigned int i = 0; i < count; ++i)
                walk (children[i]);
            XFree (children);
        }
    };

    walk (root);
    // Syncing before restoring the handler makes errors from still-queued requests reach the
    // silent handler.
    XSync (display, False);
    XSetErrorHandler (previousHandler);
    XCloseDisplay (display);
}
} // namespace

// The last match wins; parents are visited before children, so an inner window of the same size as
// its frame is the one returned.
std::optional<juce::Point<int>> ScreenDriver::findWindow (int width, int height)
{
    std::optional<juce::Point<int>> found;
    forEachShownWindow ([&] (Display*, Window, juce::Rectangle<int> area)
    {
        if (area.getWidth() == width && area.getHeight() == height)
            found = area.getPosition();
    });
    return found;
}

// The whole title must match exactly; as with findWindow, the last match in walk order wins.
std::optional<juce::Rectangle<int>> ScreenDriver::findWindowNamed (const juce::String& title)
{
    std::optional<juce::Rectangle<int>> found;
    forEachShownWindow ([&] (Display* display, Window window, juce::Rectangle<int> area)
    {
        // The framework names its windows in UTF-8, which XFetchName does not return.
        XTextProperty name {};
        if (XGetWMName (display, window, &name) != 0 && name.value != nullptr)
        {
            if (juce::String::fromUTF8 ((const char*) name.value, (int) name.nitems) == title)
                found = area;
            XFree (name.value);
        }
    });
    return found;
}

// True only if tesseract starts, finishes within ten seconds and exits with 0.
bool ScreenDriver::canRead()
{
    juce::ChildProcess probe;
    return probe.start ("tesseract --version") && probe.waitForProcessToFinish (10000) && probe.getExitCode() == 0;
}

juce::Image ScreenDriver::capture (juce::Rectangle<int> area) const
{
    const auto root = DefaultRootWindow (display);
    XWindowAttributes rootAttributes {};
    XGetWindowAttributes (display, root, &rootAttributes);
    // The area is clipped to the root window: (-10, 0, 100, 50) becomes (0, 0, 90, 50).
    area = area.getIntersection ({ 0, 0, rootAttributes.width, rootAttributes.height });

    // At least one pixel each way, so an empty or off-screen area yields a cleared one-pixel image
    // instead of an invalid one.
    juce::Image image (juce::Image::RGB, juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()), true);

    if (area.isEmpty())
        return image;

    XImage* shot = XGetImage (display, root, area.getX(), area.getY(), (unsigned) area.getWidth(),
                              (unsigned) area.getHeight(), AllPlanes, ZPixmap);

    if (shot == nullptr)
        return image;

    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            // Red is read from bits 16 to 23, green from 8 to 15 and blue from 0 to 7: 0x336699
            // gives 0x33, 0x66, 0x99.
            const auto value = XGetPixel (shot, x, y);
            pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) ((value >> 16) & 0xff), (juce::uint8) ((value >> 8) & 0xff),
                                                       (juce::uint8) (value & 0xff)));
        }

    XDestroyImage (shot);
    return image;
}

juce::File ScreenDriver::snap (const juce::String& name, juce::Rectangle<int> area)
{
    // The counter prefixes each name so files sort in the order taken: the third snap named "scan"
    // is "03-scan.png". The old file is deleted first because a JUCE FileOutputStream appends to
    // an existing file.
    const auto file = folder.getChildFile (juce::String (++shots).paddedLeft ('0', 2) + "-" + name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (capture (area), out);
    return file;
}

std::vector<ScreenDriver::Word> ScreenDriver::readWords (juce::Rectangle<int> area) const
{
    // recognise returns boxes relative to the captured image; adding the area's position moves
    // them to screen coordinates.
    auto words = recognise (capture (area));

    for (auto& word : words)
        word.bounds += area.getPosition();

    return words;
}

juce::StringArray ScreenDriver::readTexts (const std::vector<juce::Rectangle<int>>& areas) const
{
    // The areas stacked one above the other with a gap, read together, then told apart by height.
    constexpr int gap = 16;
    // Areas of 200 x 20 and 100 x 30 give a width of 232 and a height of 16 + 36 + 46 = 98.
    int width = 1, height = gap;

    for (const auto& area : areas)
    {
        width = juce::jmax (width, area.getWidth() + 2 * gap);
        height += area.getHeight() + gap;
    }

    juce::Image stacked (juce::Image::RGB, width, height, true);
    std::vector<juce::Range<int>> bands;
    {
        juce::Graphics g (stacked);
        g.fillAll (juce::Colours::black);
        int y = gap;

        for (const auto& area : areas)
        {
            g.drawImageAt (capture (area), gap, y);
            // Each band reaches half a gap above and below its area, so bands touch without
            // overlapping: areas at y 16 (height 20) and y 52 get bands 8 to 44 and 44 to 90.
            bands.push_back ({ y - gap / 2, y + area.getHeight() + gap / 2 });
            y += area.getHeight() + gap;
        }
    }

    // One list per area; an area where no word was found yields an empty string.
    std::vector<juce::StringArray> words (areas.size());

    for (const auto& word : recognise (stacked))
        for (size_t i = 0; i < bands.size(); ++i)
            if (bands[i].contains (word.bounds.getCentreY()))
                words[i].add (word.text);

    juce::StringArray texts;

    for (const auto& w : words)
        texts.add (normalisedText (w.joinIntoString (" ")));

    return texts;
}

std::vector<ScreenDriver::Word> ScreenDriver::recognise (const juce::Image& shot) const
{
    // Light text on dark ground: grey, inverted and enlarged, as the OCR engine reads best.
    juce::Image prepared (juce::Image::RGB, shot.getWidth(), shot.getHeight(), false);
    {
        juce::Image::BitmapData in (shot, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData out (prepared, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
            {
                const auto c = in.getPixelColour (x, y);
                // The window's dark grounds all become white, so stacked areas read as one page.
                const auto inverted = 255 - juce::jmax (c.getRed(), c.getGreen(), c.getBlue());
                // Stretches the inverted level so that 60 or less turns black and 200 or more
                // white: bright text with maximum channel 235 inverts to 20 and becomes 0, and a
                // dark ground with maximum 30 inverts to 225 and becomes 255.
                const auto level = (juce::uint8) juce::jlimit (0, 255, (inverted - 60) * 255 / 140);
                out.setPixelColour (x, y, juce::Colour (level, level, level));
            }
    }
    const auto large = prepared.rescaled (prepared.getWidth() * ocrScale, prepared.getHeight() * ocrScale,
                                          juce::Graphics::highResamplingQuality);

    // Kept so keepLastRead can save exactly what the OCR engine was given.
    lastRead = large;
    const auto input = juce::File::createTempFile (".png");
    {
        juce::FileOutputStream out (input);
        juce::PNGImageFormat().writeImageToStream (large, out);
    }

    juce::ChildProcess ocr;
    juce::String tsv;

    // Page segmentation mode 11 looks for sparse text anywhere on the image; the tsv output gives
    // one row per element, with its level in column 0, left, top, width and height in columns 6 to
    // 9 and the text in column 11.
    if (ocr.start (juce::StringArray { "tesseract", input.getFullPathName(), "stdout", "--psm", "11", "-l", "eng", "tsv" },
                   juce::ChildProcess::wantStdOut))
        tsv = ocr.readAllProcessOutput();

    input.deleteFile();

    std::vector<Word> words;

    for (const auto& line : juce::StringArray::fromLines (tsv))
    {
        const auto columns = juce::StringArray::fromTokens (line, "\t", "");

        // Only level 5 rows, single words, with non-blank text are kept; the header row and page,
        // block and line rows fail this test.
        if (columns.size() < 12 || columns[0] != "5" || columns[11].trim().isEmpty())
            continue;

        // Coordinates are divided by ocrScale back to captured pixels: a left edge of 300 becomes
        // 100.
        const juce::Rectangle<int> box (columns[6].getIntValue() / ocrScale, columns[7].getIntValue() / ocrScale,
                                        columns[8].getIntValue() / ocrScale, columns[9].getIntValue() / ocrScale);
        words.push_back ({ columns[11].trim(), box });
    }

    // Two words share a line when their centres differ by no more than half the taller height, and
    // are then ordered left to right: heights 15 and 18 with centres 100 and 108 differ by 8,
    // within 9. Otherwise the higher word comes first.
    std::stable_sort (words.begin(), words.end(), [] (const Word& a, const Word& b)
    {
        if (std::abs (a.bounds.getCentreY() - b.bounds.getCentreY()) > juce::jmax (a.bounds.getHeight(), b.bounds.getHeight()) / 2)
            return a.bounds.getCentreY() < b.bounds.getCentreY();
        return a.bounds.getX() < b.bounds.getX();
    });

    return words;
}

juce::String ScreenDriver::readText (juce::Rectangle<int> area) const
{
    juce::StringArray texts;

    for (const auto& word : readWords (area))
        texts.add (word.text);

    // Word texts joined in reading order, then normalised like every other read.
    return normalisedText (texts.joinIntoString (" "));
}

juce::File ScreenDriver::keepLastRead (const juce::String& name)
{
    // One file per name, replaced on each call.
    const auto file = folder.getChildFile ("ocr-" + name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (lastRead, out);
    return file;
}

void ScreenDriver::settle (int ms) const
{
    // Flushing sends queued fake events to the server before messages are pumped for ms.
    XFlush (display);
    pumpMessages (ms);
}

void ScreenDriver::moveTo (juce::Point<int> p)
{
    // Moves the pointer to the absolute position p on screen 0.
    XTestFakeMotionEvent (display, 0, p.x, p.y, CurrentTime);
    settle();
}

void ScreenDriver::press()
{
    // Presses button 1; release lets it go, each followed by a settle.
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    settle();
}

void ScreenDriver::release()
{
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    settle();
}

void ScreenDriver::click (juce::Point<int> p)
{
    moveTo (p);
    press();
    release();
}

void ScreenDriver::dragTo (juce::Point<int> p, int steps)
{
    Window rootReturn, childReturn;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    // Starts from the pointer's current position; from (0, 0) to (100, 50) in four steps it visits
    // (25, 12), (50, 25), (75, 37), (100, 50), ending exactly on p.
    XQueryPointer (display, DefaultRootWindow (display), &rootReturn, &childReturn, &rootX, &rootY, &winX, &winY, &mask);

    for (int step = 1; step <= steps; ++step)
        moveTo ({ rootX + (p.x - rootX) * step / steps, rootY + (p.y - rootY) * step / steps });
}

void ScreenDriver::holdKey (unsigned long keysym, bool down)
{
    // Only presses or only releases, so a key can be held across other input.
    XTestFakeKeyEvent (display, XKeysymToKeycode (display, keysym), down ? True : False, CurrentTime);
    settle();
}

void ScreenDriver::pressKey (unsigned long keysym)
{
    const auto code = XKeysymToKeycode (display, keysym);
    const auto shift = XKeysymToKeycode (display, XK_Shift_L);
    // Characters on a key's shifted level need Shift held, as on a real keyboard.
    const bool shifted = XkbKeycodeToKeysym (display, code, 0, 0) != keysym && XkbKeycodeToKeysym (display, code, 0, 1) == keysym;

    // A symbol found only at level 1 of its key is typed with Shift down around the key's press
    // and release.
    if (shifted)
        XTestFakeKeyEvent (display, shift, True, CurrentTime);

    XTestFakeKeyEvent (display, code, True, CurrentTime);
    XTestFakeKeyEvent (display, code, False, CurrentTime);

    if (shifted)
        XTestFakeKeyEvent (display, shift, False, CurrentTime);

    // A short settle per key; typeText settles fully once after the whole text.
    settle (20);
}

void ScreenDriver::typeText (const juce::String& text)
{
    // Printable ASCII characters are their own Latin-1 key symbols.
    for (auto character : text)
        pressKey ((unsigned long) character);

    settle();
}

void ScreenDriver::focusWindowUnderPointer()
{
    Window window = DefaultRootWindow (display), child = 0, rootReturn;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;

    // The innermost window under the pointer, as a click-to-focus window manager picks it.
    while (XQueryPointer (display, window, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask) && child != 0)
        window = child;

    // When the pointer is over no window but the root, focus is left unchanged; RevertToParent
    // passes focus to the parent if the window stops being viewable.
    if (window != DefaultRootWindow (display))
        XSetInputFocus (display, window, RevertToParent, CurrentTime);

    settle();
}

bool ScreenDriver::waitFor (const std::function<bool()>& condition, int timeoutMs, int pollMs)
{
    // The condition is tested before the deadline, so one already true returns true even with a
    // timeout of 0; between tests messages are pumped for pollMs.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        pumpMessages (pollMs);
    }

    return true;
}

} // namespace tovarine::test
