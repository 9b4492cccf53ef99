#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace tovarine
{

struct JobOwner;

// Work kept off the message and audio threads (a request, a decode, a stretch), each job
// on a thread of its own. The process counts every job, and each job can ask whether it
// should give up: its owner (a window, a row, a processor instance) was destroyed or
// cancelled it, or the library is closing. Jobs work on copies and report back through
// callAsync; nothing here waits for the message thread.
//
// An owner is a member of whatever the jobs work for; its destruction cancels them
// without waiting (they hold nothing of the owner's). The library is never left running
// jobs when it goes: the last processor instance waits for them, and so does the
// library's own teardown (see ProcessStatic below).
class BackgroundJobs
{
public:
    BackgroundJobs();
    ~BackgroundJobs();

    // Starts the job on a thread of its own (any thread may call this). False, with the
    // job dropped unrun, when no thread could be started, this owner was cancelled or the
    // library is closing.
    bool launch (std::function<void()> job) const;

    // Asks this owner's running jobs to stop; later launches are refused.
    void cancel();
    bool isCancelled() const;

    // From inside a job: starts another job for the same owner (false as launch).
    static bool launchFollowUp (std::function<void()> job);

    // True when the calling thread's job should give up: its owner cancelled it, or the
    // library is closing. Outside a job, only the latter. Cheap: poll it between steps.
    static bool shouldStop();

    // Jobs running in the process now.
    static int running();

    // Ends the process's jobs: all are asked to stop at once and get up to stopMs, which
    // they take only on a starved machine (each checks between steps of tens of
    // milliseconds). True when none runs any more. Launches made meanwhile are refused.
    // Message thread (the last processor instance calls it).
    static bool finishAll (int stopMs);

    // The library is going: every job is asked to stop, for good, and the first call waits
    // up to stopMs for them. True when none runs any more.
    static bool closeLibrary (int stopMs);

    // Tests: every launch fails, as when the system cannot create another thread.
    static void refuseLaunchesForTesting (bool refuse);

    // How long the library's teardown waits for jobs to stop.
    static constexpr int teardownWaitMs = 3000;

private:
    std::shared_ptr<JobOwner> owner;

    BackgroundJobs (const BackgroundJobs&) = delete;
    BackgroundJobs& operator= (const BackgroundJobs&) = delete;
};

// A job no window, row or instance owns (a usage report sent as its window closes): it
// goes on while any instance lives, and is stopped with everything else when the last one
// goes, so it never holds a close. False as BackgroundJobs::launch.
bool launchBackgroundThread (std::function<void()> job);

// A process-wide object that jobs use (a cache, a list of decoders), kept as a
// function-local static of a non-inline function:
//
//     static ProcessStatic<DownloadCache> cache;
//     return cache.get();
//
// Jobs are stopped before it is destroyed, whether the process exits or the library is
// unloaded, so none finds it gone.
template <typename Object>
class ProcessStatic
{
public:
    template <typename... Args>
    explicit ProcessStatic (Args&&... args) : object (std::forward<Args> (args)...)
    {
    }

    ~ProcessStatic() { BackgroundJobs::closeLibrary (BackgroundJobs::teardownWaitMs); }

    Object& get() noexcept { return object; }

private:
    // Made first, so the job registry outlives this object.
    const bool registryReady = (BackgroundJobs::running(), true);
    Object object;

    ProcessStatic (const ProcessStatic&) = delete;
    ProcessStatic& operator= (const ProcessStatic&) = delete;
};

} // namespace tovarine
