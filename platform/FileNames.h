#pragma once

#include <juce_core/juce_core.h>

namespace tovarine
{

// Makes a file name that every system takes apart from its own rules (no separators, no control
// characters, a length any file system allows) legal on this one. Where this system takes the
// name as it is, it comes back unchanged, so a library moved between systems keeps its names.
// Any thread.
juce::String nameForThisSystem (const juce::String& name);

} // namespace tovarine
