#include <gtest/gtest.h>

// The framework's own X connection, for a test that takes the pointer from under a drag
// (after the test framework: the X headers' macros would break its names).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "PrivateDisplay.h"
#include "TestSupport.h"
#include "platform/NativeFileDrag.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <optional>

namespace tovarine
{

namespace
{
// A component that starts a file drag once the pointer has moved 6 px with the button down.
struct DragSource : juce::Component
{
    juce::File file;
    std::function<DropFile()> whenDropped; // set: the drag carries a file still being made
    std::function<void()> beforeDrag;      // runs just before the drag is asked for
    std::optional<bool> began;
    std::vector<bool> completions;
    int mouseUps = 0;
    bool startedThisPress = false;

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::grey); }
    void mouseDown (const juce::MouseEvent&) override { startedThisPress = false; }
    void mouseUp (const juce::MouseEvent&) override { ++mouseUps; }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (startedThisPress || e.getDistanceFromDragStart() < 6)
            return;

        startedThisPress = true;

        if (beforeDrag != nullptr)
            beforeDrag();

        juce::Image image (juce::Image::ARGB, 120, 40, true);
        juce::Graphics (image).fillAll (juce::Colours::limegreen.withAlpha (0.8f));
        const auto done = [this] (bool accepted) { completions.push_back (accepted); };
        began = whenDropped != nullptr ? beginNativeFileDrag (file, image, *this, done, whenDropped)
                                       : beginNativeFileDrag (file, image, *this, done);
    }
};

class NativeFileDrag : public testing::Test
{
protected:
    void SetUp() override
    {
        if (! test::havePrivateDisplay())
            GTEST_SKIP() << "no X server for the drag tests (Xvfb missing)";

        // A name of unreserved characters only, so the expected URL can spell the folder as it is.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tovarine-drag-" + juce::Uuid().toString());
        folder.createDirectory();
        file = folder.getChildFile (juce::CharPointer_UTF8 ("My Loop #1 (\xc3\xbc).wav"));
        file.replaceWithText ("RIFF");
        source.file = file;

        pointer = XOpenDisplay (nullptr);
        ASSERT_NE (pointer, nullptr);

        source.setBounds (100, 100, 200, 100);
        source.addToDesktop (0);
        source.setVisible (true);
        test::runMessageLoopFor (200);
    }

    void TearDown() override
    {
        if (target != nullptr)
            target->kill();

        source.removeFromDesktop();

        if (pointer != nullptr)
            XCloseDisplay (pointer);

        folder.deleteRecursively();
    }

    void startTarget (const char* mode, const char* version = "5")
    {
        log = folder.getChildFile ("target.log");
        target = std::make_unique<juce::ChildProcess>();
        ASSERT_TRUE (target->start (juce::StringArray { XDND_TARGET_PATH, mode, "600", "300", "300", "200",
                                                        log.getFullPathName(), version },
                                    0));
        ASSERT_TRUE (test::runMessageLoopUntil ([this] { return log.loadFileAsString().contains ("ready"); }, 5000));
    }

    void move (int x, int y)
    {
        XTestFakeMotionEvent (pointer, 0, x, y, CurrentTime);
        XFlush (pointer);
        test::runMessageLoopFor (40);
    }

    void button (bool down)
    {
        XTestFakeButtonEvent (pointer, 1, down ? True : False, CurrentTime);
        XFlush (pointer);
        test::runMessageLoopFor (40);
    }

    void escape()
    {
        const auto code = XKeysymToKeycode (pointer, XK_Escape);
        XTestFakeKeyEvent (pointer, code, True, CurrentTime);
        XTestFakeKeyEvent (pointer, code, False, CurrentTime);
        XFlush (pointer);
        test::runMessageLoopFor (40);
    }

    // Presses on the source, drags to (x, y) in steps and waits there, without releasing.
    void dragTo (int x, int y)
    {
        move (150, 150);
        button (true);
        move (158, 152);
        move (170, 155);

        for (int step = 1; step <= 8; ++step)
            move (170 + (x - 170) * step / 8, 155 + (y - 155) * step / 8);
    }

    // Waits for the drag's one completion and checks no second one follows.
    std::optional<bool> awaitCompletion (size_t expectedCount)
    {
        test::runMessageLoopUntil ([&] { return source.completions.size() >= expectedCount; }, 5000);
        test::runMessageLoopFor (200);

        if (source.completions.size() != expectedCount)
            return std::nullopt;

        return source.completions.back();
    }

    juce::String targetLog() const { return log.loadFileAsString(); }

    // Whether this test's own connection can take the pointer and the keyboard, which it
    // cannot while a drag still holds them.
    bool nothingGrabbed()
    {
        const auto root = DefaultRootWindow (pointer);
        const auto pointerGrab = XGrabPointer (pointer, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        const auto keyboardGrab = XGrabKeyboard (pointer, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XUngrabPointer (pointer, CurrentTime);
        XUngrabKeyboard (pointer, CurrentTime);
        XSync (pointer, False);
        return pointerGrab == GrabSuccess && keyboardGrab == GrabSuccess;
    }

    juce::File folder, file, log;
    DragSource source;
    Display* pointer = nullptr;
    std::unique_ptr<juce::ChildProcess> target;
};
} // namespace

TEST (FileDragUrl, IsAPercentEncodedFileUrl)
{
    EXPECT_EQ (fileUrlForDrag (juce::File (juce::CharPointer_UTF8 ("/tmp/My Loop #1 (\xc3\xbc)%.wav"))),
               "file:///tmp/My%20Loop%20%231%20%28%C3%BC%29%25.wav");
    EXPECT_EQ (fileUrlForDrag (juce::File ("/home/a/Downloads/Tovarine Sounds/12-kick_01.wav")),
               "file:///home/a/Downloads/Tovarine%20Sounds/12-kick_01.wav");
}

TEST_F (NativeFileDrag, AcceptedDropCarriesTheFileUrlAndReportsTrueOnceEachTime)
{
    startTarget ("accept");
    const auto expectedUrl = "file://" + folder.getFullPathName() + "/My%20Loop%20%231%20%28%C3%BC%29.wav";

    for (size_t drag = 1; drag <= 2; ++drag)
    {
        dragTo (700, 400);
        ASSERT_TRUE (source.began.value_or (false)) << "drag " << drag;
        button (false);

        EXPECT_EQ (awaitCompletion (drag), std::optional<bool> (true)) << "drag " << drag;
        EXPECT_EQ (source.mouseUps, (int) drag) << "the source sees its press end";
        const auto received = targetLog().removeCharacters ("\r").upToLastOccurrenceOf ("\n", false, false)
                                  .fromLastOccurrenceOf ("\n", false, false);
        EXPECT_EQ (received, "data " + expectedUrl);
        // The sharp, a URL's fragment mark, arrives escaped: the target reads the very file.
        EXPECT_EQ (juce::URL (received.fromFirstOccurrenceOf ("data ", false, false)).getLocalFile(), file);
    }

    EXPECT_TRUE (targetLog().contains ("enter version 5"));
}

TEST_F (NativeFileDrag, OlderProtocolTargetThatAcceptsReportsTrue)
{
    startTarget ("accept", "4");
    dragTo (700, 400);
    button (false);
    EXPECT_EQ (awaitCompletion (1), std::optional<bool> (true));
    EXPECT_TRUE (targetLog().contains ("enter version 4"));
    EXPECT_TRUE (targetLog().contains ("data file://"));
}

TEST_F (NativeFileDrag, RefusedDropReportsFalseAndSendsNoData)
{
    startTarget ("refuse");

    for (size_t drag = 1; drag <= 2; ++drag)
    {
        dragTo (700, 400);
        ASSERT_TRUE (source.began.value_or (false));
        button (false);
        EXPECT_EQ (awaitCompletion (drag), std::optional<bool> (false)) << "drag " << drag;
    }

    EXPECT_TRUE (targetLog().contains ("enter"));
    EXPECT_TRUE (targetLog().contains ("leave"));
    EXPECT_FALSE (targetLog().contains ("data"));
}

TEST_F (NativeFileDrag, EscapeOrAReleaseOverNothingReportsFalse)
{
    startTarget ("accept");

    dragTo (700, 400);
    escape();
    EXPECT_EQ (awaitCompletion (1), std::optional<bool> (false));
    button (false);
    EXPECT_TRUE (targetLog().contains ("leave"));

    dragTo (1100, 700);
    button (false);
    EXPECT_EQ (awaitCompletion (2), std::optional<bool> (false));

    // And the next drag onto the target still works.
    dragTo (700, 400);
    button (false);
    EXPECT_EQ (awaitCompletion (3), std::optional<bool> (true));
}

// A quick press, move and release, all over before the message thread gets to the move:
// the button is up when the drag would start, so no release would ever end it. It must
// not start, and must leave nothing grabbed.
TEST_F (NativeFileDrag, ButtonReleasedBeforeTheDragStartsStartsNothingAndGrabsNothing)
{
    startTarget ("accept");
    ASSERT_TRUE (nothingGrabbed());

    XTestFakeMotionEvent (pointer, 0, 150, 150, CurrentTime);
    XTestFakeButtonEvent (pointer, 1, True, CurrentTime);
    XTestFakeMotionEvent (pointer, 0, 170, 155, CurrentTime);
    XTestFakeMotionEvent (pointer, 0, 400, 300, CurrentTime);
    XTestFakeButtonEvent (pointer, 1, False, CurrentTime);
    XSync (pointer, False);
    test::runMessageLoopFor (300);

    ASSERT_TRUE (source.began.has_value()) << "the source saw the move and asked for a drag";
    EXPECT_FALSE (*source.began);
    EXPECT_TRUE (nothingGrabbed());
    test::runMessageLoopFor (200);
    EXPECT_TRUE (source.completions.empty());
    EXPECT_FALSE (targetLog().contains ("enter"));

    // A press that is still held drags as ever.
    dragTo (700, 400);
    ASSERT_TRUE (source.began.value_or (false));
    EXPECT_FALSE (nothingGrabbed()) << "the drag holds the pointer while the button is down";
    button (false);
    EXPECT_EQ (awaitCompletion (1), std::optional<bool> (true));
    EXPECT_TRUE (nothingGrabbed());
}

TEST_F (NativeFileDrag, RefusesWithoutAWindowAFileOrWithAFolder)
{
    int calls = 0;
    const auto count = [&calls] (bool) { ++calls; };
    const juce::Image image (juce::Image::ARGB, 10, 10, true);

    juce::Component offScreen;
    offScreen.setSize (50, 50);
    EXPECT_FALSE (beginNativeFileDrag (file, image, offScreen, count));

    EXPECT_FALSE (beginNativeFileDrag (folder.getChildFile ("deleted.wav"), image, source, count));
    EXPECT_FALSE (beginNativeFileDrag (folder, image, source, count));
    EXPECT_FALSE (beginNativeFileDrag ({}, image, source, count));

    test::runMessageLoopFor (100);
    EXPECT_EQ (calls, 0);
}

// A render still running when the drag ends: the drop waits for it, the window goes on,
// and the drop carries what the render made, or the file named in its place.
TEST_F (NativeFileDrag, ADropWaitsForAFileStillBeingMade)
{
    startTarget ("accept");
    const auto render = folder.getChildFile ("Loop (100 BPM, +3).wav");
    const auto original = file;
    int asked = 0;
    bool renderFails = false;

    source.file = render;
    source.whenDropped = [&]() -> DropFile
    {
        // Ready on the tenth question, some 300 ms after the drop was due.
        if (++asked < 10)
            return {};

        if (renderFails)
            return { true, original };

        render.replaceWithText ("RIFF rendered");
        return { true, render };
    };

    for (const bool fails : { false, true })
    {
        renderFails = fails;
        asked = 0;
        render.deleteFile();
        const auto drags = source.completions.size() + 1;
        const auto logged = targetLog().length();
        const auto newLog = [&] { return targetLog().substring (logged); };

        dragTo (700, 400);
        ASSERT_TRUE (source.began.value_or (false));
        button (false);
        EXPECT_TRUE (nothingGrabbed()) << "the pointer is free while the drop waits";
        EXPECT_FALSE (newLog().contains ("drop")) << "no drop before the file is there";

        EXPECT_EQ (awaitCompletion (drags), std::optional<bool> (true));
        EXPECT_GE (asked, 10);
        const auto delivered = newLog().removeCharacters ("\r").upToLastOccurrenceOf ("\n", false, false)
                                   .fromLastOccurrenceOf ("\n", false, false);
        EXPECT_EQ (delivered, "data " + fileUrlForDrag (fails ? original : render)) << "fails: " << fails;
    }

    // Nothing to deliver: the drag ends refused, and the target gets no drop.
    const auto logged = targetLog().length();
    source.whenDropped = [] { return DropFile { true, {} }; };
    dragTo (700, 400);
    button (false);
    EXPECT_EQ (awaitCompletion (3), std::optional<bool> (false));
    EXPECT_TRUE (targetLog().substring (logged).contains ("leave"));
    EXPECT_FALSE (targetLog().substring (logged).contains ("data"));
}

// A drop waiting for its file does not stand in the way of the next drag: the newer drag
// starts, and the waiting one ends refused (before it, so the newer one's word is the last)
// without a drop reaching its target.
TEST_F (NativeFileDrag, ANewDragReplacesADropStillWaitingForItsFile)
{
    startTarget ("accept");
    const auto render = folder.getChildFile ("Loop (100 BPM).wav");
    int asked = 0;
    source.file = render;
    source.whenDropped = [&asked] { ++asked; return DropFile {}; }; // never ready

    dragTo (700, 400);
    ASSERT_TRUE (source.began.value_or (false));
    button (false);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return asked > 2; }));
    EXPECT_TRUE (source.completions.empty()) << "the drop waits";

    source.whenDropped = nullptr;
    source.file = file;
    source.began.reset();
    dragTo (700, 400);

    ASSERT_TRUE (source.began.value_or (false)) << "the newer drag starts";
    EXPECT_EQ (source.completions, std::vector<bool> { false });
    const auto askedWhenReplaced = asked;
    button (false);

    EXPECT_EQ (awaitCompletion (2), std::optional<bool> (true));
    EXPECT_EQ (asked, askedWhenReplaced) << "the replaced drop is asked no more";
    EXPECT_FALSE (targetLog().contains (fileUrlForDrag (render))) << "the replaced drop delivered nothing";
    EXPECT_EQ (targetLog().removeCharacters ("\r").upToLastOccurrenceOf ("\n", false, false)
                   .fromLastOccurrenceOf ("\n", false, false),
               "data " + fileUrlForDrag (file));
}

// Another client still holds the pointer when the drag starts: the drag asks again from
// its timer, and goes ahead once the pointer is free.
TEST_F (NativeFileDrag, ADragWhosePointerIsHeldElsewhereGoesAheadOnceItIsFree)
{
    startTarget ("accept");
    bool heldElsewhere = false;

    source.beforeDrag = [&]
    {
        // The framework's press grab is let go first, as the drag itself would.
        auto* frameworkDisplay = juce::XWindowSystem::getInstance()->getDisplay();
        juce::X11Symbols::getInstance()->xUngrabPointer (frameworkDisplay, CurrentTime);
        juce::X11Symbols::getInstance()->xSync (frameworkDisplay, False);

        heldElsewhere = XGrabPointer (pointer, DefaultRootWindow (pointer), False, ButtonReleaseMask, GrabModeAsync,
                                      GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
        XSync (pointer, False);
        juce::Timer::callAfterDelay (40, [this]
        {
            XUngrabPointer (pointer, CurrentTime);
            XSync (pointer, False);
        });
    };

    dragTo (700, 400);
    ASSERT_TRUE (heldElsewhere);
    ASSERT_TRUE (source.began.value_or (false));
    EXPECT_FALSE (nothingGrabbed()) << "the drag took the pointer once it was free";
    button (false);
    EXPECT_EQ (awaitCompletion (1), std::optional<bool> (true));
}

} // namespace tovarine
