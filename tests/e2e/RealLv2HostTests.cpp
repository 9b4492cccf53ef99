// The plug-in in a real LV2 host that nobody here wrote: the reference host's GTK 3 front end on a
// JACK server with the dummy backend, on the test's own X server, with the sandbox as the service.
#include "ChildProgram.h"
#include "ScreenTest.h"
#include "WindowLayout.h"

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

namespace tovarine::test
{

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
    ASSERT_TRUE (ScreenDriver::waitFor ([&] { return (origin = ScreenDriver::findWindow (980, 720)).has_value() || ! host->isRunning(); }, 30000))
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
