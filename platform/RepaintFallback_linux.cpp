#include "platform/RepaintFallback.h"

namespace tovarine
{

// X11 windows are painted as soon as they are marked dirty.
struct RepaintFallback::Watch
{
};

RepaintFallback::RepaintFallback (juce::Component&) {}

RepaintFallback::~RepaintFallback() = default;

} // namespace tovarine
