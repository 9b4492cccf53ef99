/*
 * Linux takes any name the shared rules allow, unchanged.
 */
#include "platform/FileNames.h"

namespace tovarine
{

juce::String nameForThisSystem (const juce::String& name)
{
    return name;
}

} // namespace tovarine
