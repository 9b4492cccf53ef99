// A minimal XDND drop target for the drag tests: a window at a given place that accepts
// or refuses drops and logs what it receives, one line each ("ready", "enter", "leave",
// "drop", "data <text>"), to a file. Runs until it is killed.
//
//   XdndTarget accept|refuse x y width height logFile [xdndVersion]
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main (int argc, char** argv)
{
    if (argc < 7)
    {
        std::fprintf (stderr, "usage: XdndTarget accept|refuse x y width height logFile [xdndVersion]\n");
        return 2;
    }

    // Any first argument other than accept means refuse.
    const bool accept = std::strcmp (argv[1], "accept") == 0;
    const int x = std::atoi (argv[2]), y = std::atoi (argv[3]);
    const int width = std::atoi (argv[4]), height = std::atoi (argv[5]);
    FILE* log = std::fopen (argv[6], "w");
    // The XDND version advertised in XdndAware: 5 unless a seventh argument gives another.
    const long version = argc > 7 ? std::atol (argv[7]) : 5;

    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr || log == nullptr)
        return 1;

    const auto say = [log] (const std::string& line)
    {
        std::fprintf (log, "%s\n", line.c_str());
        std::fflush (log);
    };

    const Window root = DefaultRootWindow (display);
    XSetWindowAttributes attributes {};
    // Override-redirect keeps any window manager from moving or decorating the window, so it
    // appears at exactly x, y; the background pixel differs between accept and refuse runs.
    attributes.override_redirect = True;
    attributes.background_pixel = accept ? 0x336633 : 0x663333;
    const Window window = XCreateWindow (display, root, x, y, (unsigned) width, (unsigned) height, 0, CopyFromParent,
                                         InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);

    const Atom xdndAware = XInternAtom (display, "XdndAware", False);
    const Atom xdndEnter = XInternAtom (display, "XdndEnter", False);
    const Atom xdndPosition = XInternAtom (display, "XdndPosition", False);
    const Atom xdndStatus = XInternAtom (display, "XdndStatus", False);
    const Atom xdndLeave = XInternAtom (display, "XdndLeave", False);
    const Atom xdndDrop = XInternAtom (display, "XdndDrop", False);
    const Atom xdndFinished = XInternAtom (display, "XdndFinished", False);
    const Atom xdndSelection = XInternAtom (display, "XdndSelection", False);
    const Atom xdndActionCopy = XInternAtom (display, "XdndActionCopy", False);
    const Atom uriList = XInternAtom (display, "text/uri-list", False);
    // A property of this window that the converted selection is written to.
    const Atom received = XInternAtom (display, "TOVARINE_XDND_DATA", False);

    // Xlib passes format-32 property data as an array of long, so the long version is written as a
    // single item.
    XChangeProperty (display, window, xdndAware, XA_ATOM, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (&version), 1);
    XMapRaised (display, window);
    XSync (display, False);
    say ("ready");

    // The dragging window, taken from the first data word of each XdndEnter and XdndPosition;
    // replies go to the last one seen.
    Window source = None;

    // Builds a 32-bit client message to the source with this window in the first word; the fifth
    // word carries the copy action only in an XdndStatus from an accepting target.
    const auto reply = [&] (Atom type, long l1, long l2)
    {
        XClientMessageEvent message {};
        message.type = ClientMessage;
        message.display = display;
        message.window = source;
        message.message_type = type;
        message.format = 32;
        message.data.l[0] = (long) window;
        message.data.l[1] = l1;
        message.data.l[2] = l2;
        message.data.l[4] = type == xdndStatus && accept ? (long) xdndActionCopy : 0;
        XSendEvent (display, source, False, NoEventMask, reinterpret_cast<XEvent*> (&message));
        XFlush (display);
    };

    for (;;)
    {
        XEvent event;
        XNextEvent (display, &event);

        if (event.type == ClientMessage)
        {
            const auto& m = event.xclient;

            if (m.message_type == xdndEnter)
            {
                source = (Window) m.data.l[0];
                // The source's protocol version is the top byte of the second data word.
                say ("enter version " + std::to_string ((unsigned long) m.data.l[1] >> 24));
            }
            else if (m.message_type == xdndPosition)
            {
                source = (Window) m.data.l[0];
                // In XdndStatus, bit 0 of the flags accepts the drop and bit 1 asks for a position
                // message on every move, so 3 accepts and 2 refuses while still tracking the
                // pointer.
                reply (xdndStatus, accept ? 3 : 2, 0);
            }
            else if (m.message_type == xdndLeave)
            {
                say ("leave");
            }
            else if (m.message_type == xdndDrop)
            {
                say ("drop");

                // An accepting target asks for the selection as a URI list, stamped with the
                // drop's time from the third data word, and the answer arrives as SelectionNotify;
                // a refusing target finishes at once with the success flag clear.
                if (accept)
                    XConvertSelection (display, xdndSelection, uriList, received, window, (Time) m.data.l[2]);
                else
                    reply (xdndFinished, 0, 0);

                XFlush (display);
            }
        }
        else if (event.type == SelectionNotify && event.xselection.property != None)
        {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, remaining = 0;
            unsigned char* data = nullptr;
            // Reads up to 65536 32-bit units and deletes the property, so the next drop starts
            // clean; for 8-bit data, items equals the byte count.
            XGetWindowProperty (display, window, received, 0, 65536, True, AnyPropertyType, &type, &format, &items,
                                &remaining, &data);
            std::string text (data != nullptr ? reinterpret_cast<const char*> (data) : "", items);

            if (data != nullptr)
                XFree (data);

            // URI lists end their lines in CR LF; only the trailing ones are trimmed, so several
            // URIs stay separated inside one data line.
            while (! text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();

            say ("data " + text);
            // Reports success with the copy action once the data is logged.
            reply (xdndFinished, 1, (long) xdndActionCopy);
        }
    }
}
