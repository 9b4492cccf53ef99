#include <X11/Xlib.h>

#include <cstdlib>
#include <initializer_list>

namespace
{
// A bare X server (Xvfb without a window manager) lacks the window-manager atoms the
// framework looks up but never creates, and its first pop-up window then fails with
// BadAtom. Creating them before the framework connects, and keeping this connection
// open so the server keeps them, lets the BPM pop-up open under xvfb-run.
struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        if (std::getenv ("DISPLAY") == nullptr || (display = XOpenDisplay (nullptr)) == nullptr)
            return;

        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            XInternAtom (display, name, False);

        XSync (display, False);
    }

    Display* display = nullptr;
};

const WindowManagerAtoms windowManagerAtoms;
} // namespace
