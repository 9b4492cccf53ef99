#pragma once

#include <juce_core/juce_core.h>

namespace tovarine
{

// A count and its noun, singular for exactly one: "1 credit", "29 credits". Any thread.
inline juce::String countText (juce::int64 count, const char* singular, const char* plural)
{
    return juce::String (count) + " " + (count == 1 ? singular : plural);
}

} // namespace tovarine
