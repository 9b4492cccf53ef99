#pragma once

#include <functional>

namespace tovarine
{

// Runs a request or another short job on a thread of its own, which ends with the job.
// Returns false when no thread could be started. (JUCE 7's Thread::launch lets a job that
// ends at once delete its thread object while the launching thread still unlocks it.)
bool launchBackgroundThread (std::function<void()> job);

} // namespace tovarine
