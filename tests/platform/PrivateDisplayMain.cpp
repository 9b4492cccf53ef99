// The drag tests move the real pointer, so each test process gets an X server of its own
// (Xvfb, started here before the framework connects): tests running side by side never
// share a pointer or overlap each other's windows.
#include "PrivateDisplay.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef PRIVATE_DISPLAY_SCREEN
 #define PRIVATE_DISPLAY_SCREEN "1280x800x24"
#endif

namespace
{
pid_t serverPid = -1;
Display* keeper = nullptr;

bool startPrivateServer()
{
    int fds[2];

    if (pipe (fds) != 0)
        return false;

    serverPid = fork();

    if (serverPid == 0)
    {
        close (fds[0]);
        // Xvfb ends with this process, even when a crash or a time-out kills it.
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        const auto fd = std::to_string (fds[1]);
        execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", PRIVATE_DISPLAY_SCREEN, "-nolisten", "tcp",
                "-noreset", (char*) nullptr);
        _exit (127);
    }

    close (fds[1]);

    if (serverPid < 0)
        return false;

    // Xvfb writes its display number once it accepts connections.
    std::string number;
    pollfd p { fds[0], POLLIN, 0 };

    while (poll (&p, 1, 10000) > 0)
    {
        char c = 0;

        if (read (fds[0], &c, 1) != 1 || c == '\n')
            break;

        number += c;
    }

    close (fds[0]);

    if (number.empty())
        return false;

    setenv ("DISPLAY", (":" + number).c_str(), 1);

    // No window manager runs here: create the atoms a window manager would, which the
    // framework looks up but does not create, and keep them alive with this connection.
    keeper = XOpenDisplay (nullptr);

    if (keeper == nullptr)
        return false;

    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (keeper, name, False);

    XSync (keeper, False);
    return true;
}

void stopPrivateServer()
{
    if (keeper != nullptr)
        XCloseDisplay (keeper);

    if (serverPid > 0)
    {
        kill (serverPid, SIGTERM);
        waitpid (serverPid, nullptr, 0);
    }
}

bool haveDisplay = false;
} // namespace

namespace tovarine::test
{
bool havePrivateDisplay() { return haveDisplay; }
} // namespace tovarine::test

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    bool listing = false;

    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp (argv[i], "--gtest_list_tests", 18) == 0;

    if (! listing)
        haveDisplay = startPrivateServer();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    stopPrivateServer();
    return result;
}
