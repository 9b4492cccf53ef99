// A drag source speaking OLE drag and drop (CF_HDROP). As the framework does, the drag runs
// DoDragDrop on a thread of its own, so the window keeps painting; unlike the framework's, it
// learns whether the destination took the drop, and a file still being made is handed over
// only when the destination asks for it at the drop, while the message thread says when it is
// ready. The drag thread never outlives the session: ending it cancels the drag and joins.
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/NativeFileDrag.h"

#include <windows.h>
#include <ole2.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace tovarine
{

juce::String fileManagerName() { return "File Explorer"; }

juce::String fileUrlForDrag (const juce::File& file)
{
    // RFC 8089: file:///C:/path, every byte but the unreserved ones, the separator and the
    // drive's colon percent-encoded.
    const auto path = file.getFullPathName().replaceCharacter ('\\', '/');
    const auto utf8 = path.toRawUTF8();
    juce::String url (path.startsWith ("//") ? "file:" : "file:///");
    int index = 0;

    for (auto* p = reinterpret_cast<const unsigned char*> (utf8); *p != 0; ++p, ++index)
    {
        const auto c = *p;

        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 0x80)
            url << (char) c;
        else if (c == '/' || c == '-' || c == '.' || c == '_' || c == '~' || (c == ':' && index == 1))
            url << (char) c;
        else
            url << "%" << juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 2);
    }

    return url;
}

namespace
{

// IUnknown for one interface, counted atomically: the destination may hold the object on
// another thread after the drag.
template <typename Interface>
class ComObject : public Interface
{
public:
    virtual ~ComObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID id, void** result) override
    {
        if (result == nullptr)
            return E_POINTER;

        if (id == __uuidof (IUnknown) || id == __uuidof (Interface))
        {
            this->AddRef();
            *result = static_cast<Interface*> (this);
            return S_OK;
        }

        *result = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }

    ULONG STDMETHODCALLTYPE Release() override
    {
        const auto left = --references;

        if (left == 0)
            delete this;

        return left;
    }

private:
    std::atomic<ULONG> references { 1 };
};

// What the drag thread and the message thread share. The message thread alone calls
// whenDropped; the drag thread reads the answer under the lock.
struct DragState
{
    std::atomic<bool> cancelled { false }, dropping { false }, delivered { false }, refused { false };
    std::function<DropFile()> whenDropped; // message thread only
    juce::WaitableEvent answered;

    std::mutex lock;
    bool asking = false;
    DropFile answer;
};

HGLOBAL makeFileList (const juce::File& file)
{
    const auto path = file.getFullPathName();
    const auto pathBytes = juce::CharPointer_UTF16::getBytesRequiredFor (path.getCharPointer());
    // DROPFILES, the path, its terminator and the list's.
    const auto size = sizeof (DROPFILES) + pathBytes + 2 * sizeof (WCHAR);
    auto memory = GlobalAlloc (GMEM_MOVEABLE | GMEM_ZEROINIT, size);

    if (memory == nullptr)
        return nullptr;

    auto* files = static_cast<DROPFILES*> (GlobalLock (memory));

    if (files == nullptr)
    {
        GlobalFree (memory);
        return nullptr;
    }

    files->pFiles = sizeof (DROPFILES);
    files->fWide = TRUE;
    path.copyToUTF16 (reinterpret_cast<juce::CharPointer_UTF16::CharType*> (files + 1), pathBytes + sizeof (WCHAR));
    GlobalUnlock (memory);
    return memory;
}

class DropSource final : public ComObject<IDropSource>
{
public:
    explicit DropSource (std::shared_ptr<DragState> s) : state (std::move (s)) {}

    HRESULT STDMETHODCALLTYPE QueryContinueDrag (BOOL escapePressed, DWORD keys) override
    {
        if (escapePressed || state->cancelled)
            return DRAGDROP_S_CANCEL;

        // The keys handed in are the drag thread's view of the input, which never saw the press
        // made on the window's thread under Wine: the buttons' own state is asked as well.
        const auto held = [] (int button) { return (GetAsyncKeyState (button) & 0x8000) != 0; };

        if ((keys & (MK_LBUTTON | MK_RBUTTON)) == 0 && ! held (VK_LBUTTON) && ! held (VK_RBUTTON))
        {
            // From here on the destination's request for the data is the drop's.
            state->dropping = true;
            return DRAGDROP_S_DROP;
        }

        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GiveFeedback (DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

private:
    std::shared_ptr<DragState> state;
};

class FileDataObject final : public ComObject<IDataObject>
{
public:
    FileDataObject (const juce::File& plannedFile, bool fileIsBeingMade, std::shared_ptr<DragState> s)
        : planned (plannedFile), delayed (fileIsBeingMade), state (std::move (s)) {}

    HRESULT STDMETHODCALLTYPE GetData (FORMATETC* format, STGMEDIUM* medium) override
    {
        if (format == nullptr || medium == nullptr)
            return E_INVALIDARG;

        if (QueryGetData (format) != S_OK)
            return DV_E_FORMATETC;

        auto file = planned;

        // Before the drop a destination only looks at what is coming: it sees where the file
        // will be. At the drop it gets the file itself, once it is there.
        if (delayed && state->dropping)
        {
            const auto answer = waitForFile();

            if (! answer.ready || answer.file == juce::File() || ! answer.file.exists())
            {
                state->refused = true;
                return E_FAIL;
            }

            file = answer.file;
        }

        medium->tymed = TYMED_HGLOBAL;
        medium->pUnkForRelease = nullptr;
        medium->hGlobal = makeFileList (file);

        if (medium->hGlobal == nullptr)
            return E_OUTOFMEMORY;

        if (state->dropping)
            state->delivered = true;

        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryGetData (FORMATETC* format) override
    {
        if (format == nullptr)
            return E_INVALIDARG;

        return format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) != 0 && format->dwAspect == DVASPECT_CONTENT
                   ? S_OK
                   : DV_E_FORMATETC;
    }

    HRESULT STDMETHODCALLTYPE EnumFormatEtc (DWORD direction, IEnumFORMATETC** result) override
    {
        if (result == nullptr)
            return E_POINTER;

        *result = nullptr;

        if (direction != DATADIR_GET)
            return E_NOTIMPL;

        FORMATETC format { CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL };
        return SHCreateStdEnumFmtEtc (1, &format, result);
    }

    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc (FORMATETC*, FORMATETC* out) override
    {
        if (out != nullptr)
            out->ptd = nullptr;

        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE GetDataHere (FORMATETC*, STGMEDIUM*) override { return DATA_E_FORMATETC; }
    HRESULT STDMETHODCALLTYPE SetData (FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise (FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE DUnadvise (DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise (IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    // On the drag thread, inside the destination's drop: asks the message thread every few
    // tens of milliseconds until the file is ready, the drag is cancelled or the wait is too long.
    DropFile waitForFile()
    {
        const auto started = juce::Time::getMillisecondCounter();

        while (! state->cancelled && juce::Time::getMillisecondCounter() - started < (juce::uint32) maxDropWaitMs)
        {
            {
                const std::lock_guard<std::mutex> guard (state->lock);

                if (state->answer.ready)
                    return state->answer;

                if (! state->asking)
                {
                    state->asking = true;
                    juce::MessageManager::callAsync ([weak = std::weak_ptr<DragState> (state)]
                    {
                        if (auto shared = weak.lock())
                        {
                            const auto answer = shared->whenDropped != nullptr ? shared->whenDropped() : DropFile { true, {} };
                            const std::lock_guard<std::mutex> guardAnswer (shared->lock);
                            shared->answer = answer;
                            shared->asking = false;
                            shared->answered.signal();
                        }
                    });
                }
            }

            state->answered.wait (30);
        }

        return {};
    }

    const juce::File planned;
    const bool delayed;
    std::shared_ptr<DragState> state;
};

class OleDragSession final : private juce::Thread,
                             private juce::DeletedAtShutdown
{
public:
    static bool begin (const juce::File& file, juce::Component& source, std::function<void (bool)> onFinished,
                       std::function<DropFile()> whenDropped)
    {
        if (current != nullptr)
            return false;

        auto session = std::unique_ptr<OleDragSession> (new OleDragSession (file, source, std::move (onFinished),
                                                                            std::move (whenDropped)));

        if (! session->startThread())
            return false;

        current = session.release();
        return true;
    }

    // Message thread: the drag is cancelled if it still runs, and its thread joined.
    ~OleDragSession() override
    {
        state->cancelled = true;
        state->answered.signal();
        stopThread (-1);
        state->whenDropped = nullptr;

        if (current == this)
            current = nullptr;
    }

private:
    OleDragSession (const juce::File& f, juce::Component& source, std::function<void (bool)> onFinished,
                    std::function<DropFile()> whenDropped)
        : juce::Thread ("File drag"), file (f), sourceComponent (&source), completion (std::move (onFinished)),
          delayed (whenDropped != nullptr)
    {
        state->whenDropped = std::move (whenDropped);
    }

    void run() override
    {
        const bool oleReady = SUCCEEDED (OleInitialize (nullptr));
        bool accepted = false;

        if (oleReady)
        {
            auto* source = new DropSource (state);
            auto* data = new FileDataObject (file, delayed, state);
            DWORD effect = DROPEFFECT_NONE;
            const auto result = DoDragDrop (data, source, DROPEFFECT_COPY, &effect);
            data->Release();
            source->Release();

            accepted = result == DRAGDROP_S_DROP && (effect & DROPEFFECT_COPY) != 0 && ! state->refused
                       && (! delayed || state->delivered);
            OleUninitialize();
        }

        juce::MessageManager::callAsync ([id = sessionId, accepted] { finish (id, accepted); });
    }

    // Message thread: ends the session the drag thread has finished with, and says how it went.
    static void finish (juce::uint32 id, bool accepted)
    {
        auto* session = current;

        if (session == nullptr || session->sessionId != id)
            return; // already ended at shutdown

        // The drag took the mouse's release away from the window.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons();

        if (session->sourceComponent != nullptr)
        {
            if (auto* peer = session->sourceComponent->getPeer())
                peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                        peer->globalToLocal (juce::Desktop::getInstance().getMainMouseSource().getScreenPosition()),
                                        juce::ModifierKeys::currentModifiers,
                                        juce::MouseInputSource::defaultPressure,
                                        juce::MouseInputSource::defaultOrientation,
                                        juce::Time::currentTimeMillis());
        }

        auto completion = std::move (session->completion);
        delete session;

        if (completion)
            completion (accepted);
    }

    static inline OleDragSession* current = nullptr;
    static inline juce::uint32 sessionsBegun = 0;

    const juce::uint32 sessionId = ++sessionsBegun;

    const juce::File file;
    juce::Component::SafePointer<juce::Component> sourceComponent;
    std::function<void (bool)> completion;
    const bool delayed;
    std::shared_ptr<DragState> state = std::make_shared<DragState>();

    JUCE_DECLARE_NON_COPYABLE (OleDragSession)
};

} // namespace

bool beginNativeFileDrag (const juce::File& file, const juce::Image&, juce::Component& sourceComponent,
                          std::function<void (bool)> onFinished)
{
    if (sourceComponent.getPeer() == nullptr || ! file.existsAsFile())
        return false;

    return OleDragSession::begin (file, sourceComponent, std::move (onFinished), {});
}

bool beginNativeFileDrag (const juce::File& file, const juce::Image&, juce::Component& sourceComponent,
                          std::function<void (bool)> onFinished, std::function<DropFile()> whenDropped)
{
    if (sourceComponent.getPeer() == nullptr || file == juce::File() || whenDropped == nullptr)
        return false;

    return OleDragSession::begin (file, sourceComponent, std::move (onFinished), std::move (whenDropped));
}

} // namespace tovarine
