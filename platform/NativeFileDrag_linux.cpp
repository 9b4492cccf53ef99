// A drag source speaking the XDND protocol on X11. The framework's own external drag
// cannot tell whether the drop was accepted and draws no image, so this one opens its
// own connection to the X server: a small override-redirect window shows the drag image
// and holds the pointer grab, an unmapped window owns the XdndSelection and answers the
// target's request for "text/uri-list". Events are read on the message thread.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/NativeFileDrag.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <memory>

namespace tovarine
{

// No particular file manager is named, as which one runs is not known.
juce::String fileManagerName() { return "the file manager"; }

juce::String fileUrlForDrag (const juce::File& file)
{
    // RFC 3986: only unreserved characters and the path separator stay as they are.
    const auto utf8 = file.getFullPathName().toRawUTF8();
    juce::String url ("file://");

    for (auto* p = reinterpret_cast<const unsigned char*> (utf8); *p != 0; ++p)
    {
        const auto c = *p;

        // The c < 0x80 test stops bytes of multi-byte characters passing as letters, so every
        // non-ASCII byte is escaped.
        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 0x80)
            url << (char) c;
        else if (c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
            url << (char) c;
        else
            url << "%" << juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 2);
    }

    return url;
}

namespace
{
// The target's advertised version is capped to this one.
constexpr long ourXdndVersion = 5;
constexpr int xKeyPressEvent = 2; // X.h's KeyPress, which the framework's headers undefine
// A window advertising an older version is not taken as a drop target.
constexpr long oldestXdndVersion = 3;
// How long a target may take after the release to answer the last position before the drag ends
// refused.
constexpr int statusTimeoutMs = 2000;
// How long a target may take after XdndDrop to send XdndFinished.
constexpr int finishTimeoutMs = 10000;
// The pointer grab is retried by the timer for up to 100 ms, every 5 ms.
constexpr int grabRetryMs = 100;
constexpr int grabRetryIntervalMs = 5;
// Any of these in a pointer query's state means a button is still down.
constexpr unsigned int anyButtonMask = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;

// One drag at a time, held in the static current. Events reach processEvents through an fd
// callback on the framework's event loop and through the timer. Stages run from dragging through
// releasedAwaitingStatus or releasedAwaitingFile to dropped, then finished; finish posts a message
// that destroys the session and runs its completion.
class XdndDragSession : private juce::Timer
{
public:
    static bool begin (const juce::File& file, const juce::Image& image, juce::Component& source,
                       std::function<void (bool)> onFinished, std::function<DropFile()> whenDropped)
    {
        // A drop still waiting for its file gives way to the newer drag: it ends refused,
        // and says so before the new one starts, so the newer drag's word is the last.
        if (current != nullptr && current->stage == Stage::releasedAwaitingFile)
        {
            // Taken out of current first, so the check below finds no session and the new drag can
            // go ahead; the completion is moved out before the session is destroyed and runs only
            // after.
            auto replaced = std::move (current);
            replaced->sendSimpleMessage (replaced->xdndLeave);
            replaced->setStage (Stage::finished);
            auto completion = std::move (replaced->completion);
            replaced.reset();

            if (completion != nullptr)
                completion (false);
        }

        // A session still in any other stage keeps its place, and the new drag is not started.
        if (current != nullptr)
            return false;

        auto session = std::unique_ptr<XdndDragSession> (new XdndDragSession (file, source, std::move (onFinished),
                                                                              std::move (whenDropped)));

        // On failure the session is destroyed here, so onFinished is never called.
        if (! session->open (image))
            return false;

        current = std::move (session);
        return true;
    }

    // Clearing alive first makes any fd callback the event loop still holds do nothing.
    ~XdndDragSession() override
    {
        *alive = false;
        stopTimer();
        closeConnection();
    }

private:
    enum class Stage { dragging, releasedAwaitingStatus, releasedAwaitingFile, dropped, finished };

    // The uri-list starts from the given file; for a file still being made, dropWhenFileReady
    // replaces it with whatever file whenDropped names.
    XdndDragSession (const juce::File& file, juce::Component& source, std::function<void (bool)> onFinished,
                     std::function<DropFile()> fileWhenDropped)
        : uriList (fileUrlForDrag (file) + "\r\n"), sourceComponent (&source), completion (std::move (onFinished)),
          whenDropped (std::move (fileWhenDropped))
    {
    }

    // Creates the atom on the server if it does not exist yet.
    Atom atom (const char* name) const { return XInternAtom (display, name, False); }

    bool open (const juce::Image& image)
    {
        // A connection of its own, so its grabs and events never mix with the framework's display.
        display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return false;

        const int screen = DefaultScreen (display);
        root = RootWindow (display, screen);

        xdndAware = atom ("XdndAware");
        xdndEnter = atom ("XdndEnter");
        xdndPosition = atom ("XdndPosition");
        xdndStatus = atom ("XdndStatus");
        xdndLeave = atom ("XdndLeave");
        xdndDrop = atom ("XdndDrop");
        xdndFinished = atom ("XdndFinished");
        xdndSelection = atom ("XdndSelection");
        xdndTypeList = atom ("XdndTypeList");
        xdndActionCopy = atom ("XdndActionCopy");
        uriListType = atom ("text/uri-list");
        targetsAtom = atom ("TARGETS");

        // This unmapped 1x1 window off-screen owns XdndSelection and is the source named in every
        // message; its XdndTypeList lists the one type offered.
        ownerWindow = XCreateSimpleWindow (display, root, -10, -10, 1, 1, 0, 0, 0);
        XChangeProperty (display, ownerWindow, xdndTypeList, XA_ATOM, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (&uriListType), 1);

        createImageWindow (image);

        // A press that has already ended (a quick press, move and release while the message
        // thread was busy) starts nothing: no release would ever come to end the drag.
        if (! isButtonHeld())
        {
            closeConnection();
            return false;
        }

        // isButtonHeld has just stored the pointer, so the image appears under it, shifted by
        // imageOffset.
        XMoveWindow (display, imageWindow, pointer.x - imageOffset.x, pointer.y - imageOffset.y);
        XMapRaised (display, imageWindow);
        XSync (display, False);

        XSetSelectionOwner (display, xdndSelection, ownerWindow, CurrentTime);

        // XSetSelectionOwner reports nothing, so ownership is read back; if another client owns
        // it, the target's data request would not come here.
        if (XGetSelectionOwner (display, xdndSelection) != ownerWindow)
        {
            closeConnection();
            return false;
        }

        // The press that began the drag holds an implicit grab for the framework's connection;
        // release it so this connection can take the pointer. The round trip makes sure the
        // server has let it go before this connection asks.
        if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        {
            if (auto* frameworkDisplay = windowSystem->getDisplay())
            {
                juce::XWindowSystemUtilities::ScopedXLock lock;
                juce::X11Symbols::getInstance()->xUngrabPointer (frameworkDisplay, CurrentTime);
                juce::X11Symbols::getInstance()->xSync (frameworkDisplay, False);
            }
        }

        // The hand cursor shows while this connection holds the grab.
        cursor = XCreateFontCursor (display, XC_hand2);

        // Another client may still hold the pointer for a moment: then the timer asks again
        // for a short while, as nothing may wait here on the message thread. The release may
        // also have come before the grab, and gone to the framework's window: then nothing is
        // left to drag with.
        const bool grabbed = grabPointer();

        if (! isButtonHeld())
        {
            closeConnection();
            return false;
        }

        // When the first grab failed, the timer runs every 5 ms until grabGiveUpAt; otherwise
        // every 30 ms, for a release that went elsewhere and for the stage timeouts.
        grabPending = ! grabbed;
        grabGiveUpAt = juce::Time::getMillisecondCounter() + (juce::uint32) grabRetryMs;

        XSync (display, False);
        // The connection's socket is watched so events are read as they arrive, not only on timer
        // ticks.
        fd = ConnectionNumber (display);
        // The event loop may still call a callback it collected before this session ended.
        juce::LinuxEventLoop::registerFdCallback (fd, [this, alive = alive] (int)
        {
            if (*alive)
                processEvents();
        });
        startTimer (grabPending ? grabRetryIntervalMs : 30);

        // Sends XdndEnter and a first position to whatever window is already under the pointer.
        updateTarget (CurrentTime);
        XFlush (display);
        return true;
    }

    bool grabPointer()
    {
        const auto eventMask = (unsigned int) (ButtonPressMask | ButtonReleaseMask | PointerMotionMask);

        // Pointer events go to the image window whichever window they are over.
        if (XGrabPointer (display, imageWindow, False, eventMask, GrabModeAsync, GrabModeAsync, None, cursor, CurrentTime)
            != GrabSuccess)
            return false;

        // The keyboard grab's result is not checked; with it, Escape reaches this connection and
        // cancels.
        XGrabKeyboard (display, imageWindow, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        return true;
    }

    // While the pointer could not be grabbed yet: one more try, the drag ending refused once
    // the button is up or the time for trying is over. False while it is still not grabbed.
    bool retryGrab()
    {
        if (! grabPending)
            return true;

        // The button is checked before each try, so a release during the wait never leads to a
        // grab with nothing to end it.
        if (isButtonHeld() && grabPointer())
        {
            grabPending = false;
            startTimer (30);
            return true;
        }

        // The signed difference copes with the counter wrapping: 2 ms past the deadline gives 2, 3
        // ms before gives -3.
        if (! isButtonHeld() || (juce::int32) (juce::Time::getMillisecondCounter() - grabGiveUpAt) > 0)
            finish (false);

        return false;
    }

    void createImageWindow (const juce::Image& source)
    {
        // An invalid image becomes a transparent 1x1 one, so the window and XImage always have a
        // size.
        const auto image = source.isValid() ? source.convertedToFormat (juce::Image::ARGB)
                                            : juce::Image (juce::Image::ARGB, 1, 1, true);
        const int w = image.getWidth(), h = image.getHeight();
        // The pointer sits 16 px in and 24 px down, or at the centre of a smaller image: a 20x30
        // image gives an offset of 10, 15.
        imageOffset = { juce::jmin (16, w / 2), juce::jmin (24, h / 2) };

        const int screen = DefaultScreen (display);
        XVisualInfo info {};
        // A 32-bit TrueColor visual allows per-pixel alpha; without one the default visual and
        // depth are used and every pixel is opaque.
        const bool argb = XMatchVisualInfo (display, screen, 32, TrueColor, &info) != 0;
        Visual* visual = argb ? info.visual : DefaultVisual (display, screen);
        const int depth = argb ? 32 : DefaultDepth (display, screen);

        XSetWindowAttributes attributes {};
        // Override-redirect keeps the window manager from framing or placing the window.
        attributes.override_redirect = True;
        attributes.background_pixel = 0;
        attributes.border_pixel = 0;
        attributes.event_mask = ExposureMask;
        unsigned long valueMask = CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask;

        if (argb)
        {
            // A 32-bit visual other than the default needs a colormap of its own to create the
            // window.
            colormap = XCreateColormap (display, root, visual, AllocNone);
            attributes.colormap = colormap;
            valueMask |= CWColormap;
        }

        imageWindow = XCreateWindow (display, root, 0, 0, (unsigned int) w, (unsigned int) h, 0, depth, InputOutput,
                                     visual, valueMask, &attributes);

        // Premultiplied ARGB for a translucent window; composed over the card colour otherwise.
        auto* pixels = static_cast<char*> (malloc ((size_t) (w * h * 4)));
        // The XImage takes over pixels, which XDestroyImage later frees; only when creation fails
        // is it freed here. A stride of 0 lets Xlib work out the row length.
        ximage = XCreateImage (display, visual, (unsigned int) depth, ZPixmap, 0, pixels, (unsigned int) w,
                               (unsigned int) h, 32, 0);

        if (ximage == nullptr)
        {
            free (pixels);
            return;
        }

        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        const juce::Colour behind (0xff2d303e);

        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                const auto c = data.getPixelColour (x, y);
                // On the translucent window each channel is multiplied by alpha: red 200 at alpha
                // 128 gives a = 0.502 and red 100. Overlaid on the opaque colour, alpha is 255, so
                // a is 1 and colours pass unchanged.
                const auto shown = argb ? c : behind.overlaidWith (c);
                const float a = argb ? shown.getFloatAlpha() : 1.0f;
                const auto pixel = ((unsigned long) shown.getAlpha() << 24)
                                   | ((unsigned long) juce::roundToInt (shown.getRed() * a) << 16)
                                   | ((unsigned long) juce::roundToInt (shown.getGreen() * a) << 8)
                                   | (unsigned long) juce::roundToInt (shown.getBlue() * a);
                // XPutPixel places the value in the visual's own pixel layout.
                XPutPixel (ximage, x, y, pixel);
            }
        }

        // Without a gc, paintImageWindow draws nothing.
        gc = XCreateGC (display, imageWindow, 0, nullptr);
    }

    // Whether a mouse button is down now; also notes where the pointer is.
    bool isButtonHeld()
    {
        Window rootReturn = None, childReturn = None;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;

        // A failed query, with the pointer on another screen, counts as no button held.
        if (! XQueryPointer (display, root, &rootReturn, &childReturn, &rootX, &rootY, &winX, &winY, &mask))
            return false;

        pointer = { rootX, rootY };
        return (mask & anyButtonMask) != 0;
    }

    void paintImageWindow()
    {
        if (ximage != nullptr && gc != nullptr)
            XPutImage (display, imageWindow, gc, ximage, 0, 0, 0, 0, (unsigned int) ximage->width,
                       (unsigned int) ximage->height);
    }

    // Does nothing on a second call, as display is null after the first.
    void closeConnection()
    {
        if (display == nullptr)
            return;

        // The fd callback goes before the display it watches is closed.
        if (fd >= 0)
            juce::LinuxEventLoop::unregisterFdCallback (fd);

        fd = -1;
        XUngrabPointer (display, CurrentTime);
        XUngrabKeyboard (display, CurrentTime);

        if (ximage != nullptr)
            XDestroyImage (ximage);

        if (gc != nullptr)
            XFreeGC (display, gc);

        if (imageWindow != None)
            XDestroyWindow (display, imageWindow);

        if (ownerWindow != None)
            XDestroyWindow (display, ownerWindow);

        if (colormap != None)
            XFreeColormap (display, colormap);

        if (cursor != None)
            XFreeCursor (display, cursor);

        XCloseDisplay (display);
        display = nullptr;
        ximage = nullptr;
        gc = nullptr;
    }

    void timerCallback() override
    {
        // Nothing else runs while the grab is still pending; retryGrab may already have finished
        // the session.
        if (! retryGrab())
            return;

        processEvents();

        if (stage == Stage::finished)
            return;

        // No button is held, yet no release arrived (nor is one waiting): it went elsewhere.
        // Dropping at a place nobody chose would be wrong; the drag ends as cancelled.
        if (stage == Stage::dragging && ! isButtonHeld())
        {
            // Events already queued are read once more, as the release may be among them.
            processEvents();

            if (stage == Stage::dragging)
            {
                endPointerGrab();
                sendSimpleMessage (xdndLeave);
                finish (false);
                return;
            }
        }

        // Unsigned subtraction gives the elapsed time even across a counter wrap.
        const auto now = juce::Time::getMillisecondCounter();

        if (stage == Stage::releasedAwaitingStatus && now - stageStarted > (juce::uint32) statusTimeoutMs)
        {
            sendSimpleMessage (xdndLeave);
            finish (false);
        }
        else if (stage == Stage::dropped && now - stageStarted > (juce::uint32) finishTimeoutMs)
        {
            finish (false);
        }
        else if (stage == Stage::releasedAwaitingFile)
        {
            if (now - stageStarted > (juce::uint32) maxDropWaitMs)
            {
                sendSimpleMessage (xdndLeave);
                finish (false);
            }
            else
            {
                // whenDropped is asked again on each 30 ms tick until it answers ready.
                dropWhenFileReady();
            }
        }
    }

    void processEvents()
    {
        // Stops as soon as the session finishes, so no event is handled after finish; a null
        // display covers a connection already closed.
        while (display != nullptr && stage != Stage::finished && XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
            handleEvent (event);
        }
    }

    void handleEvent (XEvent& event)
    {
        switch (event.type)
        {
            case MotionNotify:
                if (stage == Stage::dragging)
                {
                    // Root coordinates, the same space findTarget and XdndPosition use.
                    pointer = { event.xmotion.x_root, event.xmotion.y_root };
                    XMoveWindow (display, imageWindow, pointer.x - imageOffset.x, pointer.y - imageOffset.y);
                    updateTarget (event.xmotion.time);
                }
                break;

            case ButtonRelease:
                if (stage == Stage::dragging)
                {
                    pointer = { event.xbutton.x_root, event.xbutton.y_root };
                    release (event.xbutton.time);
                }
                break;

            case xKeyPressEvent:
                if (stage == Stage::dragging && XLookupKeysym (&event.xkey, 0) == XK_Escape)
                {
                    endPointerGrab();
                    sendSimpleMessage (xdndLeave);
                    finish (false);
                }
                break;

            case Expose:
                // A count of 0 marks the last of a series of exposures, so the image is drawn once
                // per series.
                if (event.xexpose.window == imageWindow && event.xexpose.count == 0)
                    paintImageWindow();
                break;

            case ClientMessage:
                handleClientMessage (event.xclient);
                break;

            case SelectionRequest:
                answerSelectionRequest (event.xselectionrequest);
                break;

            default:
                break;
        }

        XFlush (display);
    }

    // The window under the pointer that takes XDND drops (found below the top-level
    // window, which may be a window manager's frame), or None.
    Window findTarget (long& version) const
    {
        Window rootReturn = None, parentReturn = None, *children = nullptr;
        unsigned int count = 0;
        Window topLevel = None;

        if (XQueryTree (display, root, &rootReturn, &parentReturn, &children, &count) != 0)
        {
            // Children come bottom to top, so walking from the end finds the topmost viewable
            // window under the pointer; the drag's own windows are skipped, or the image itself
            // would be found.
            for (int i = (int) count; --i >= 0;)
            {
                if (children[i] == imageWindow || children[i] == ownerWindow)
                    continue;

                XWindowAttributes a;

                if (XGetWindowAttributes (display, children[i], &a) == 0 || a.map_state != IsViewable)
                    continue;

                // Position plus a border on each side gives the window's outer rectangle.
                if (juce::Rectangle<int> (a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width).contains (pointer))
                {
                    topLevel = children[i];
                    break;
                }
            }

            if (children != nullptr)
                XFree (children);
        }

        // Goes down through the child under the pointer at each level until a window advertises
        // version 3 or more; a frame without the property leads to the client window inside it.
        for (auto window = topLevel; window != None;)
        {
            version = xdndVersionOf (window);

            if (version >= oldestXdndVersion)
                return window;

            Window child = None;
            int x = 0, y = 0;

            if (XTranslateCoordinates (display, root, window, pointer.x, pointer.y, &x, &y, &child) == 0)
                break;

            window = child;
        }

        version = 0;
        return None;
    }

    long xdndVersionOf (Window window) const
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        long version = 0;

        // Only a 32-bit property with at least one item counts; anything else reads as version 0,
        // so not a target.
        if (XGetWindowProperty (display, window, xdndAware, 0, 1, False, AnyPropertyType, &type, &format, &items,
                                &remaining, &data) == Success
            && data != nullptr && items > 0 && format == 32)
            version = (long) *reinterpret_cast<unsigned long*> (data);

        if (data != nullptr)
            XFree (data);

        return version;
    }

    void updateTarget (Time time)
    {
        long version = 0;
        const auto under = findTarget (version);

        // A new target starts with nothing known: not accepting, no position unanswered.
        if (under != target)
        {
            if (target != None)
                sendSimpleMessage (xdndLeave);

            target = under;
            targetVersion = juce::jmin (version, ourXdndVersion);
            targetAccepts = false;
            awaitingStatus = false;
            positionPending = false;

            if (target != None)
            {
                XClientMessageEvent enter = makeMessage (xdndEnter);
                // The version goes in the top byte of data.l[1]; the low bit, for more than three
                // types, stays 0, as the one type offered travels in data.l[2].
                enter.data.l[1] = targetVersion << 24;
                enter.data.l[2] = (long) uriListType;
                send (enter);
            }
        }

        if (target == None)
            return;

        // The timestamp goes out with each position and with the drop.
        lastTime = time;

        // One position at a time: the next goes out when the target has answered.
        if (awaitingStatus)
            positionPending = true;
        else
            sendPosition();
    }

    void sendPosition()
    {
        XClientMessageEvent position = makeMessage (xdndPosition);
        // x is packed in the high 16 bits and y in the low: 100, 200 gives 0x006400C8.
        position.data.l[2] = ((long) pointer.x << 16) | ((long) pointer.y & 0xffff);
        position.data.l[3] = (long) lastTime;
        position.data.l[4] = (long) xdndActionCopy;
        send (position);
        awaitingStatus = true;
        positionPending = false;
    }

    void release (Time time)
    {
        lastTime = time;
        // The grab ends first, so the source sees its button come up whatever happens next.
        endPointerGrab();

        if (target == None)
        {
            finish (false);
        }
        else if (awaitingStatus)
        {
            // The last position is still unanswered; the drop waits for that XdndStatus, and the
            // timer gives up after statusTimeoutMs.
            setStage (Stage::releasedAwaitingStatus);
        }
        else
        {
            dropOrLeave();
        }
    }

    void dropOrLeave()
    {
        if (! targetAccepts)
        {
            sendSimpleMessage (xdndLeave);
            finish (false);
            return;
        }

        // A file still being made holds the drop: the target has accepted, and whenDropped is
        // asked before XdndDrop goes out.
        if (whenDropped != nullptr)
        {
            setStage (Stage::releasedAwaitingFile);
            dropWhenFileReady();
            return;
        }

        sendDrop();
    }

    void sendDrop()
    {
        XClientMessageEvent drop = makeMessage (xdndDrop);
        // XdndDrop carries the timestamp of the release.
        drop.data.l[2] = (long) lastTime;
        send (drop);
        setStage (Stage::dropped);
    }

    // The target has said it takes the drop; it goes once the file is there.
    void dropWhenFileReady()
    {
        const auto answer = whenDropped();

        if (! answer.ready)
            return;

        // A ready answer naming no file, or one that does not exist, ends the drag refused.
        if (answer.file == juce::File() || ! answer.file.exists())
        {
            sendSimpleMessage (xdndLeave);
            finish (false);
            return;
        }

        // Replaced before XdndDrop, so the target's data request after the drop gets the new file.
        uriList = fileUrlForDrag (answer.file) + "\r\n";
        sendDrop();
    }

    void handleClientMessage (const XClientMessageEvent& message)
    {
        // data.l[0] holds the sender; messages from any window but the current target are ignored.
        if (target == None || (Window) message.data.l[0] != target)
            return;

        if (message.message_type == xdndStatus)
        {
            awaitingStatus = false;
            // Bit 0 of data.l[1] says whether the target would take the drop where the pointer is.
            targetAccepts = (message.data.l[1] & 1) != 0;

            if (stage == Stage::releasedAwaitingStatus)
                dropOrLeave();
            else if (stage == Stage::dragging && positionPending)
                sendPosition();
        }
        else if (message.message_type == xdndFinished && stage == Stage::dropped)
        {
            // Before version 5 the target cannot say more than that it is done with the drop it accepted.
            finish (targetVersion >= 5 ? (message.data.l[1] & 1) != 0 : targetAccepts);
        }
    }

    // Answers only this selection's requests for the uri-list or TARGETS; any other request gets
    // property None, which tells the requestor it was refused.
    void answerSelectionRequest (const XSelectionRequestEvent& request)
    {
        XSelectionEvent reply {};
        reply.type = SelectionNotify;
        reply.display = display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        // A requestor may leave property None; the target atom then names the property.
        const auto property = request.property != None ? request.property : request.target;

        if (request.selection == xdndSelection && request.target == uriListType)
        {
            const auto* bytes = uriList.toRawUTF8();
            // Format 8 with the byte length from strlen, so no terminating NUL is sent.
            XChangeProperty (display, request.requestor, property, uriListType, 8, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (bytes), (int) strlen (bytes));
            reply.property = property;
        }
        else if (request.selection == xdndSelection && request.target == targetsAtom)
        {
            const Atom offered[] = { targetsAtom, uriListType };
            XChangeProperty (display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (offered), 2);
            reply.property = property;
        }

        XSendEvent (display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*> (&reply));
    }

    XClientMessageEvent makeMessage (Atom type) const
    {
        XClientMessageEvent message {};
        message.type = ClientMessage;
        message.display = display;
        message.window = target;
        message.message_type = type;
        message.format = 32;
        // Every message names the source window, which the target answers to.
        message.data.l[0] = (long) ownerWindow;
        return message;
    }

    void send (XClientMessageEvent& message)
    {
        // An empty event mask sends the event to the client that created the target window.
        XSendEvent (display, target, False, NoEventMask, reinterpret_cast<XEvent*> (&message));
        XFlush (display);
    }

    void sendSimpleMessage (Atom type)
    {
        if (target == None)
            return;

        auto message = makeMessage (type);
        send (message);
    }

    void setStage (Stage newStage)
    {
        stage = newStage;
        // Restarts the clock the timer measures stage timeouts against.
        stageStarted = juce::Time::getMillisecondCounter();
    }

    // The drag image disappears and the source sees its mouse button come up, as it would
    // at the end of any press (it never saw the release, which this connection received).
    void endPointerGrab()
    {
        // Release, Escape, the timer and finish all reach this; only the first call acts.
        if (grabEnded)
            return;

        grabEnded = true;
        XUngrabPointer (display, CurrentTime);
        XUngrabKeyboard (display, CurrentTime);
        XUnmapWindow (display, imageWindow);
        XFlush (display);

        // Buttons are cleared from the framework's modifiers before the synthetic event, so the
        // peer reads it as a mouse-up at the pointer.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons();

        if (sourceComponent != nullptr)
        {
            if (auto* peer = sourceComponent->getPeer())
            {
                // The pointer is in physical X pixels and the peer works in logical ones, which
                // differ on scaled displays.
                const auto logical = juce::Desktop::getInstance().getDisplays().physicalToLogical (pointer);
                peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                        peer->globalToLocal (logical.toFloat()),
                                        juce::ModifierKeys::currentModifiers,
                                        juce::MouseInputSource::defaultPressure,
                                        juce::MouseInputSource::defaultOrientation,
                                        juce::Time::currentTimeMillis());
            }
        }
    }

    void finish (bool accepted)
    {
        if (stage == Stage::finished)
            return;

        endPointerGrab();
        setStage (Stage::finished);
        stopTimer();

        // The session is released from a fresh message, never inside its own event handler.
        juce::MessageManager::callAsync ([accepted]
        {
            // The session is destroyed before its completion runs, so the callback may start a new
            // drag.
            auto finished = std::move (current);

            if (finished != nullptr && finished->completion)
            {
                auto completion = std::move (finished->completion);
                finished.reset();
                completion (accepted);
            }
        });
    }

    // The one session in progress, or null; begin and the message posted by finish are its only
    // writers.
    static inline std::unique_ptr<XdndDragSession> current;

    // Shared with the fd callback, which can outlive the session in the event loop's list.
    const std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    // The text/uri-list answer: one file URL ended by CRLF.
    juce::String uriList;
    // Becomes null if the source component is deleted mid-drag, and endPointerGrab then skips the
    // synthetic mouse-up.
    juce::Component::SafePointer<juce::Component> sourceComponent;
    std::function<void (bool)> completion;
    std::function<DropFile()> whenDropped;

    ::Display* display = nullptr;
    Window root = None, ownerWindow = None, imageWindow = None, target = None;
    Colormap colormap = None;
    Cursor cursor = None;
    GC gc = nullptr;
    XImage* ximage = nullptr;
    int fd = -1;
    juce::Point<int> pointer, imageOffset;

    Atom xdndAware = None, xdndEnter = None, xdndPosition = None, xdndStatus = None, xdndLeave = None, xdndDrop = None,
         xdndFinished = None, xdndSelection = None, xdndTypeList = None, xdndActionCopy = None, uriListType = None,
         targetsAtom = None;

    Stage stage = Stage::dragging;
    juce::uint32 stageStarted = 0;
    long targetVersion = 0;
    // awaitingStatus: a position went out and is unanswered; positionPending: the pointer moved
    // meanwhile, so one more position goes out when the answer comes.
    bool targetAccepts = false, awaitingStatus = false, positionPending = false, grabEnded = false;
    Time lastTime = CurrentTime;
    bool grabPending = false;    // the pointer is not grabbed yet: the timer tries again...
    juce::uint32 grabGiveUpAt = 0; // ...until then

    JUCE_DECLARE_NON_COPYABLE (XdndDragSession)
};
} // namespace

bool beginNativeFileDrag (const juce::File& file, const juce::Image& dragImage, juce::Component& sourceComponent,
                          std::function<void (bool)> onFinished)
{
    if (sourceComponent.getPeer() == nullptr)
        return false;

    // Only an existing regular file is dragged; folders and missing files return false.
    if (! file.existsAsFile())
        return false;

    return XdndDragSession::begin (file, dragImage, sourceComponent, std::move (onFinished), {});
}

bool beginNativeFileDrag (const juce::File& file, const juce::Image& dragImage, juce::Component& sourceComponent,
                          std::function<void (bool)> onFinished, std::function<DropFile()> whenDropped)
{
    // The file may not exist yet, but it must be named and whenDropped given; the session asks
    // whenDropped once the target accepts.
    if (sourceComponent.getPeer() == nullptr || file == juce::File() || whenDropped == nullptr)
        return false;

    return XdndDragSession::begin (file, dragImage, sourceComponent, std::move (onFinished), std::move (whenDropped));
}

} // namespace tovarine
