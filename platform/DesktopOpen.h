#pragma once

#include <juce_core/juce_core.h>

namespace tovarine
{

// Hands files and addresses to the desktop. Names and addresses often come from the
// marketplace or an archive, so they go to the desktop as they are, never through a
// command line a shell would read. Neither call waits for the desktop: the work is done
// by a background job, and every process started for it is reaped. Message thread or any.

// Shows the file or folder selected in the desktop's file manager. False when it does not
// exist or no job could be started.
bool revealInFileManager (const juce::File& file);

// Opens a web address (http or https only) in the user's browser. False for any other
// address, one holding spaces or control characters, or when no job could be started.
bool openInBrowser (const juce::URL& url);

} // namespace tovarine
