#include "service/BackgroundJobs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace tovarine
{

struct JobOwner
{
    std::atomic<bool> cancelled { false };
};

namespace
{
struct RunningJob
{
    std::shared_ptr<JobOwner> owner; // null: nobody owns it
    std::thread thread;
    bool done = false;
};

thread_local RunningJob* currentJob = nullptr;

// Every job of the process. Threads are joined, not detached: a joined thread has left
// the library's code for good, which a counter alone cannot tell (the thread still runs
// the library's code between counting itself out and ending).
class Registry
{
public:
    ~Registry()
    {
        close (BackgroundJobs::teardownWaitMs);

        // The library's code must not run on once it is unmapped: whatever did not stop in
        // time is waited for. Every job has been asked to stop and checks that between short
        // steps, so this ends soon. Taken out under the lock, joined outside it: an ending job
        // counts itself out under the same lock.
        std::list<std::unique_ptr<RunningJob>> remaining;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            remaining.swap (jobs);
        }

        for (auto& job : remaining)
        {
            // A teardown run by a job's own thread (the process exiting from inside a job)
            // cannot wait for itself; its entry stays, as the thread still uses it.
            if (job->thread.get_id() == std::this_thread::get_id())
                job.release();
            else if (job->thread.joinable())
                job->thread.join();
        }
    }

    bool launch (std::shared_ptr<JobOwner> owner, std::function<void()> job)
    {
        if (refuse.load() || closing.load() || (owner != nullptr && owner->cancelled.load()))
            return false;

        joinFinished();

        const std::lock_guard<std::mutex> lock (mutex);

        if (stopping)
            return false;

        jobs.push_back (std::make_unique<RunningJob>());
        auto* entry = jobs.back().get();
        entry->owner = std::move (owner);

        try
        {
            // Made under the lock: the thread cannot count itself out before it is stored.
            entry->thread = std::thread ([this, entry, job = std::move (job)]() mutable { run (*entry, job); });
        }
        catch (const std::system_error&)
        {
            jobs.pop_back();
            return false;
        }

        ++active;
        return true;
    }

    bool shouldStop() const
    {
        if (closing.load() || stopAll.load())
            return true;

        const auto* job = currentJob;
        return job != nullptr && job->owner != nullptr && job->owner->cancelled.load();
    }

    std::shared_ptr<JobOwner> currentOwner() const
    {
        return currentJob != nullptr ? currentJob->owner : nullptr;
    }

    bool isInsideJob() const { return currentJob != nullptr; }

    int running()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return active;
    }

    bool finishAll (int stopMs)
    {
        bool finished = false;
        {
            std::unique_lock<std::mutex> lock (mutex);
            stopping = true;
            stopAll = true;
            finished = waitUntilIdle (lock, stopMs);
            stopAll = false;
            stopping = false;
        }

        joinFinished();
        return finished;
    }

    bool close (int stopMs)
    {
        // Only the first close waits: what did not stop for it will not stop for the next.
        if (closing.exchange (true))
            stopMs = 0;

        bool finished = false;
        {
            std::unique_lock<std::mutex> lock (mutex);
            finished = waitUntilIdle (lock, stopMs);
        }

        joinFinished();
        return finished;
    }

    void setRefusing (bool shouldRefuse) { refuse = shouldRefuse; }

private:
    void run (RunningJob& entry, std::function<void()>& job)
    {
        currentJob = &entry;

        try
        {
            job();
        }
        catch (...)
        {
            // A job reports failures as values; one that throws anyway must not end the host.
        }

        // Its captures go while it still counts: they may hold the library's objects.
        job = nullptr;
        currentJob = nullptr;

        const std::lock_guard<std::mutex> lock (mutex);
        entry.done = true;
        --active;
        idle.notify_all();
    }

    bool waitUntilIdle (std::unique_lock<std::mutex>& lock, int timeoutMs)
    {
        // A job waiting for this one would never end: it is left out of the count.
        const int self = isInsideJob() ? 1 : 0;
        return idle.wait_for (lock, std::chrono::milliseconds (timeoutMs > 0 ? timeoutMs : 0),
                              [this, self] { return active <= self; });
    }

    // Joins the threads whose jobs have ended; each of them is about to return, if it
    // has not already.
    void joinFinished()
    {
        std::list<std::unique_ptr<RunningJob>> finished;
        {
            const std::lock_guard<std::mutex> lock (mutex);

            for (auto it = jobs.begin(); it != jobs.end();)
            {
                if ((*it)->done && (*it)->thread.get_id() != std::this_thread::get_id())
                    finished.splice (finished.end(), jobs, it++);
                else
                    ++it;
            }
        }

        for (auto& job : finished)
            if (job->thread.joinable())
                job->thread.join();
    }

    std::mutex mutex;
    std::condition_variable idle;
    std::list<std::unique_ptr<RunningJob>> jobs;
    int active = 0;
    bool stopping = false;
    std::atomic<bool> stopAll { false };
    std::atomic<bool> closing { false };
    std::atomic<bool> refuse { false };
};

Registry& registry()
{
    static Registry instance;
    return instance;
}
} // namespace

BackgroundJobs::BackgroundJobs() : owner (std::make_shared<JobOwner>())
{
    registry();
}

BackgroundJobs::~BackgroundJobs()
{
    cancel();
}

bool BackgroundJobs::launch (std::function<void()> job) const
{
    return registry().launch (owner, std::move (job));
}

void BackgroundJobs::cancel()
{
    owner->cancelled = true;
}

bool BackgroundJobs::isCancelled() const
{
    return owner->cancelled.load();
}

bool BackgroundJobs::launchFollowUp (std::function<void()> job)
{
    auto& jobs = registry();

    if (! jobs.isInsideJob())
        return false;

    return jobs.launch (jobs.currentOwner(), std::move (job));
}

bool BackgroundJobs::shouldStop()
{
    return registry().shouldStop();
}

int BackgroundJobs::running()
{
    return registry().running();
}

bool BackgroundJobs::finishAll (int stopMs)
{
    return registry().finishAll (stopMs);
}

bool BackgroundJobs::closeLibrary (int stopMs)
{
    return registry().close (stopMs);
}

void BackgroundJobs::refuseLaunchesForTesting (bool refuse)
{
    registry().setRefusing (refuse);
}

bool launchBackgroundThread (std::function<void()> job)
{
    return registry().launch (nullptr, std::move (job));
}

} // namespace tovarine
