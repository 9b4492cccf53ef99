#pragma once

#include <juce_core/juce_core.h>

namespace tovarine
{

// The user's own Downloads folder, as the desktop names it (it may be moved or renamed on
// Windows, so it is asked for, not assumed). Any thread.
juce::File userDownloadsFolder();

} // namespace tovarine
