// Revealing files and opening links through the shell's own calls: the path and the address
// each go over as one argument, never as text of a command line. The shell may take seconds
// (a folder window starting, a browser asked), so each call runs as a background job.
#include "platform/DesktopOpen.h"

#include "platform/WebAddress.h"
#include "service/BackgroundJobs.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

namespace tovarine
{

namespace
{

// The shell's calls need COM on the calling thread, apartment-threaded.
template <typename Call>
void withCom (Call&& call)
{
    const auto com = CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    call();

    if (SUCCEEDED (com))
        CoUninitialize();
}

} // namespace

bool revealInFileManager (const juce::File& file)
{
    if (file == juce::File() || ! file.exists())
        return false;

    return launchBackgroundThread ([path = file.getFullPathName()]
    {
        withCom ([&]
        {
            if (BackgroundJobs::shouldStop())
                return;

            // File Explorer opens the folder holding the file, with the file selected.
            if (auto* item = ILCreateFromPathW (path.toWideCharPointer()))
            {
                SHOpenFolderAndSelectItems (item, 0, nullptr, 0);
                ILFree (item);
            }
        });
    });
}

bool openInBrowser (const juce::URL& url)
{
    // Only web addresses: given a path or another scheme, the shell would open the file or run
    // the program behind it. The browser's registered command puts the address inside quotes,
    // so a quote in it would end the argument there.
    if (! isPlainWebAddress (url) || url.toString (true).containsChar ('"'))
        return false;

    return launchBackgroundThread ([address = url.toString (true)]
    {
        withCom ([&]
        {
            if (! BackgroundJobs::shouldStop())
                ShellExecuteW (nullptr, L"open", address.toWideCharPointer(), nullptr, nullptr, SW_SHOWNORMAL);
        });
    });
}

} // namespace tovarine
