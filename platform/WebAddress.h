#pragma once

#include <juce_core/juce_core.h>

namespace tovarine
{

// An address the desktop may open in a browser: http or https with a host, and nothing in it
// that a program could take for the end of the address (spaces, control characters).
bool isPlainWebAddress (const juce::URL& url);

} // namespace tovarine
