// The plug-in in a real LV2 host that nobody here wrote: the reference host's GTK 3 front end on a
// JACK server with the dummy backend, on the test's own X server, with the sandbox as the service.
#include "ChildProgram.h"
#include "ScreenTest.h"
#include "WindowLayout.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <optional>
#include <unistd.h>

namespace tovarine::test
{

namespace
{
// Where the plug-in's own 980 x 720 window lies on the screen: the deepest window of that size
// that is shown, wherever the host put its frame and menu bar.
std::optional<juce::Point<int>> findPluginWindow()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};

    const auto root = DefaultRootWindow (display);
    std::optional<juce::Point<int>> found;

    std::function<void (Window)> visit = [&] (Window window)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
            return;

        if (attributes.width == 980 && attributes.height == 720)
        {
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates (display, window, root, 0, 0, &x, &y, &child);
            found = juce::Point<int> (x, y);
        }

        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, window, &rootReturn, &parent, &children, &count) != 0)
        {
            for (unsigned int i = 0; i < count; ++i)
                visit (children[i]);
            XFree (children);
        }
    };

    visit (root);
    XCloseDisplay (display);
    return found;
}
} // namespace

class RealLv2Host : public ScreenTest
{
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;

        // The host searches a folder that holds only the built bundle, beside the system's core
        // bundles, so that no installed copy is loaded instead.
        const juce::File bundle (TOVARINE_LV2_BUNDLE);
        const auto lv2Folder = home.getChildFile ("lv2");
        ASSERT_TRUE (lv2Folder.createDirectory());
        ASSERT_TRUE (bundle.createSymbolicLink (lv2Folder.getChildFile (bundle.getFileName()), true));

        serverName = "tovarine-" + std::to_string (getpid());
        logs = juce::File (E2E_SCREENSHOT_DIR).getChildFile (testing::UnitTest::GetInstance()->current_test_info()->name());
        hostEnvironment = { "JACK_DEFAULT_SERVER=" + serverName, "JACK_NO_START_SERVER=1",
                            "LV2_PATH=" + lv2Folder.getFullPathName().toStdString() + ":/usr/lib/lv2" };

        audioServer = std::make_unique<ChildProgram> (std::vector<std::string> { "jackd", "--no-realtime", "-n", serverName,
                                                                                 "-d", "dummy", "-r", "48000", "-p", "512" },
                                                      std::vector<std::string> {}, logs.getChildFile ("jackd.log"));
        ASSERT_TRUE (audioServer->started());
        ChildProgram serverWait ({ "jack_wait", "-s", serverName, "-w", "-t", "20" }, {}, logs.getChildFile ("jack_wait.log"));
        ASSERT_EQ (serverWait.waitForExit (30000), 0) << "the JACK server did not start (" << logs.getFullPathName() << ")";
    }

    void TearDown() override
    {
        host.reset();
        audioServer.reset();
        // The server's semaphores outlive it in shared memory; they carry its private name.
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/dev/shm"), false, "jack_sem.*"))
            if (entry.getFile().getFileName().contains ("_" + juce::String (serverName) + "_"))
                entry.getFile().deleteFile();
        ScreenTest::TearDown();
    }

    std::string serverName;
    juce::File logs;
    std::vector<std::string> hostEnvironment;
    std::unique_ptr<ChildProgram> audioServer, host;
};

TEST_F (RealLv2Host, ShowsTheCatalogueInItsWindowAndTakesASearch)
{
    host = std::make_unique<ChildProgram> (std::vector<std::string> { "jalv.gtk3", TOVARINE_LV2_URI }, hostEnvironment,
                                           logs.getChildFile ("jalv.log"));
    ASSERT_TRUE (host->started());

    std::optional<juce::Point<int>> origin;
    ASSERT_TRUE (ScreenDriver::waitFor ([&] { return (origin = findPluginWindow()).has_value() || ! host->isRunning(); }, 30000))
        << "no plug-in window appeared (" << logs.getFullPathName() << ")";
    ASSERT_TRUE (host->isRunning()) << "the host ended (" << logs.getFullPathName() << ")";
    windowOrigin = *origin;

    juce::String read;
    ASSERT_TRUE (showsText (pageLabelArea, "Page 1 of", 30000, &read)) << read;
    snap ("jalv-window");

    EXPECT_TRUE (searchesFor ("drums loop"));
    snap ("jalv-searched");
    EXPECT_TRUE (host->isRunning());
}

} // namespace tovarine::test
