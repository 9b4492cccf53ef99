/*
 * Starts a job on a detached thread of its own, and returns false instead of throwing when no
 * thread can start.
 */
#include "service/BackgroundThread.h"

#include <system_error>
#include <thread>

namespace tovarine
{

bool launchBackgroundThread (std::function<void()> job)
{
    try
    {
        // The thread holds its own copy of the job and is detached, so nothing waits for it or
        // joins it.
        std::thread (std::move (job)).detach();
        return true;
    }
    catch (const std::system_error&)
    {
        // The thread could not be created, so the job is dropped without running.
        return false;
    }
}

} // namespace tovarine
