#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace tovarine
{

// Without a session bus GLib would try to autolaunch one; callers treat that as no bus.
inline bool sessionBusExists()
{
    if (std::getenv ("DBUS_SESSION_BUS_ADDRESS") != nullptr)
        return true;

    const auto* runtime = std::getenv ("XDG_RUNTIME_DIR");
    return runtime != nullptr && juce::File (juce::String (runtime)).getChildFile ("bus").exists();
}

} // namespace tovarine
