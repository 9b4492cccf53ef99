// Forced into the framework's graphics unit on Windows: windows.h (rpcndr.h) already defines
// libjpeg's `boolean`, so jmorecfg.h leaves it out, and the framework's JPEG reader looks for
// it inside the namespace it includes jpeglib.h into.
#pragma once

#include <winsock2.h> // before windows.h, as the framework includes them
#include <windows.h>

namespace juce::jpeglibNamespace
{
using ::boolean;
}
