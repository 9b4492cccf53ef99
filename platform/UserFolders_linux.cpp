/*
 * Returns the Downloads child of the home folder, not checking that it exists.
 */
#include "platform/UserFolders.h"

namespace tovarine
{

juce::File userDownloadsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Downloads");
}

} // namespace tovarine
