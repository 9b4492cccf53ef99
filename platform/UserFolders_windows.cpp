#include "platform/UserFolders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace tovarine
{

juce::File userDownloadsFolder()
{
    PWSTR path = nullptr;
    juce::File folder;

    // The Downloads known folder follows the user when it is moved (Properties, Location).
    if (SUCCEEDED (SHGetKnownFolderPath (FOLDERID_Downloads, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path != nullptr)
    {
        const juce::String text (path);

        if (juce::File::isAbsolutePath (text))
            folder = juce::File (text);
    }

    CoTaskMemFree (path);

    if (folder == juce::File())
        folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Downloads");

    return folder;
}

} // namespace tovarine
