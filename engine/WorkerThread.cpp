/*
 * Runs the owner's work on one thread: wake bumps a counter under the mutex, and run sleeps until
 * stopping is set or the counter passes the value last handled, then calls work outside the lock.
 */
#include "engine/WorkerThread.h"

#include <chrono>
#include <system_error>

namespace tovarine
{

WorkerThread::WorkerThread (std::function<void()> workToRun, std::function<int()> idleWait)
    : work (std::move (workToRun)), idleWaitMs (std::move (idleWait))
{
    // A host that cannot give us another thread gets an owner without a worker, never an
    // exception.
    try
    {
        thread = std::thread ([this] { run(); });
    }
    catch (const std::system_error&)
    {
        stopping = true;
    }
}

WorkerThread::~WorkerThread()
{
    stop();
}

void WorkerThread::stop()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Set under the lock, so a run between its check and its wait cannot miss it.
        stopping = true;
    }

    woken.notify_one();

    // Skipped when work itself calls stop, since a thread cannot join itself.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
}

void WorkerThread::wake()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++wakes;
    }

    woken.notify_one();
}

void WorkerThread::run()
{
    uint64_t handled = 0;

    for (;;)
    {
        const auto waitMs = idleWaitMs != nullptr ? idleWaitMs() : -1;
        {
            std::unique_lock<std::mutex> lock (mutex);
            const auto wanted = [&] { return stopping.load() || wakes != handled; };

            if (waitMs < 0)
                woken.wait (lock, wanted);
            else
                woken.wait_for (lock, std::chrono::milliseconds (waitMs), wanted);

            if (stopping.load())
                return;

            // Taking the whole count folds every wake that came during the last run into one more
            // run.
            handled = wakes;
        }

        work();
    }
}

} // namespace tovarine
