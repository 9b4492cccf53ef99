#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace tovarine
{

// A thread of one owner that runs `work` whenever woken. Wakes that come while `work` runs
// make one more run after it, however many they were. Between runs it also wakes by itself
// after idleWaitMs() milliseconds (asked afresh each time; negative: only when woken), for
// requests from a thread that may not take its lock (the audio thread). The owner's
// destruction ends it: `work` polls shouldStop() between its steps, and the destructor joins
// the thread, so nothing of the owner's is used after it has gone.
class WorkerThread
{
public:
    explicit WorkerThread (std::function<void()> work, std::function<int()> idleWaitMs = {});
    ~WorkerThread();

    // Any thread. Does nothing once stopped.
    void wake();

    // Asks `work` to give up and waits for the thread to end (the destructor does too).
    void stop();

    // True once the owner is going, or from the start when no thread could be started.
    bool shouldStop() const noexcept { return stopping.load(); }

    // False when no thread could be started: `work` never runs.
    bool isRunning() const noexcept { return thread.joinable() && ! stopping.load(); }

private:
    void run();

    std::function<void()> work;
    std::function<int()> idleWaitMs;
    std::mutex mutex;
    std::condition_variable woken;
    uint64_t wakes = 0;      // guarded by mutex
    std::atomic<bool> stopping { false };
    std::thread thread;      // started once the rest exists

    WorkerThread (const WorkerThread&) = delete;
    WorkerThread& operator= (const WorkerThread&) = delete;
};

} // namespace tovarine
