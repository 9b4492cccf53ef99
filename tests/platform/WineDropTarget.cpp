// A Windows drop target for the screen tests under Wine: a window at the given place that takes
// dropped files (CF_HDROP) as a copy, writing "ready" once it shows and "data PATH" for each file
// dropped into the log (UTF-8), then ending after the given number of seconds.
//
//   WineDropTarget.exe X Y WIDTH HEIGHT SECONDS LOG
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace
{

// Opened in wmain before any logging; every logLine writes through it, so nothing may be logged
// before the open succeeds.
FILE* logFile = nullptr;

// Converts the wide line to UTF-8 in two passes: the first call, with no buffer, returns the byte
// count, and the second fills a string of exactly that size. The length is passed explicitly, so
// no terminator is counted. Flushing after each line lets a test read the log while this process
// still runs.
void logLine (const std::wstring& line)
{
    const auto bytes = WideCharToMultiByte (CP_UTF8, 0, line.c_str(), (int) line.size(), nullptr, 0, nullptr, nullptr);
    std::string utf8 ((size_t) bytes, '\0');
    WideCharToMultiByte (CP_UTF8, 0, line.c_str(), (int) line.size(), utf8.data(), bytes, nullptr, nullptr);
    std::fprintf (logFile, "%s\n", utf8.c_str());
    std::fflush (logFile);
}

// The object lives on wmain's stack, so Release only counts down and never frees it; the count
// starts at 1 for that owner.
class FileDropTarget final : public IDropTarget
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID id, void** result) override
    {
        if (id == IID_IUnknown || id == IID_IDropTarget)
        {
            *result = static_cast<IDropTarget*> (this);
            AddRef();
            return S_OK;
        }

        *result = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG) InterlockedIncrement (&references); }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG) InterlockedDecrement (&references); }

    HRESULT STDMETHODCALLTYPE DragEnter (IDataObject* data, DWORD, POINTL, DWORD* effect) override
    {
        FORMATETC format { CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL };
        // Remembered so that DragOver, which gets no data object, can answer with the same effect
        // for the rest of the drag.
        offered = data->QueryGetData (&format) == S_OK;
        logLine (offered ? L"enter files" : L"enter other");
        *effect = offered ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE DragOver (DWORD, POINTL, DWORD* effect) override
    {
        *effect = offered ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE DragLeave() override
    {
        logLine (L"leave");
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Drop (IDataObject* data, DWORD, POINTL, DWORD* effect) override
    {
        FORMATETC format { CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL };
        STGMEDIUM medium {};
        *effect = DROPEFFECT_NONE;

        if (data->GetData (&format, &medium) != S_OK)
        {
            logLine (L"refused");
            return S_OK;
        }

        const auto drop = static_cast<HDROP> (medium.hGlobal);

        // Index 0xFFFFFFFF asks DragQueryFileW for the number of dropped files rather than for a
        // name.
        for (UINT i = 0, count = DragQueryFileW (drop, 0xffffffff, nullptr, 0); i < count; ++i)
        {
            // The first call returns the path length without its terminator, so one extra
            // character is allocated; the second call fills the buffer and returns the copied
            // length, which the resize uses to drop the terminator.
            std::wstring path (DragQueryFileW (drop, i, nullptr, 0) + 1, L'\0');
            path.resize (DragQueryFileW (drop, i, path.data(), (UINT) path.size()));
            logLine (L"data " + path);
        }

        ReleaseStgMedium (&medium);
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }

private:
    LONG references = 1;
    bool offered = false;
};

} // namespace

int wmain (int argc, wchar_t** argv)
{
    // Exactly six arguments: position, size, lifetime in seconds and log path.
    if (argc != 7)
        return 2;

    const int x = _wtoi (argv[1]), y = _wtoi (argv[2]), width = _wtoi (argv[3]), height = _wtoi (argv[4]);
    const int seconds = _wtoi (argv[5]);
    // Opened for appending, so lines from earlier runs against the same path stay ahead of this
    // run's.
    logFile = _wfopen (argv[6], L"a");

    if (logFile == nullptr || OleInitialize (nullptr) != S_OK)
        return 1;

    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW (nullptr);
    windowClass.hbrBackground = static_cast<HBRUSH> (GetStockObject (GRAY_BRUSH));
    windowClass.lpszClassName = L"WineDropTarget";
    RegisterClassW (&windowClass);

    // A topmost popup without a frame, so it sits above other windows exactly at the given
    // rectangle.
    const auto window = CreateWindowExW (WS_EX_TOPMOST, L"WineDropTarget", L"Drop target", WS_POPUP | WS_VISIBLE,
                                         x, y, width, height, nullptr, nullptr, windowClass.hInstance, nullptr);
    FileDropTarget target;

    if (window == nullptr || RegisterDragDrop (window, &target) != S_OK)
        return 1;

    logLine (L"ready");
    // Timer 1 fires after the given seconds, and its WM_TIMER ends the loop below.
    SetTimer (window, 1, (UINT) seconds * 1000, nullptr);
    MSG message;

    // GetMessageW returns zero on WM_QUIT and -1 on error; both also end the loop.
    while (GetMessageW (&message, nullptr, 0, 0) > 0)
    {
        if (message.message == WM_TIMER && message.hwnd == window)
            break;

        TranslateMessage (&message);
        DispatchMessageW (&message);
    }

    // Drag and drop is revoked while the window still exists, and OLE is shut down only after
    // both.
    RevokeDragDrop (window);
    DestroyWindow (window);
    OleUninitialize();
    std::fclose (logFile);
    return 0;
}
