/*
 * Tests BackgroundJobs, which tracks worker threads per owner and across the process. launch
 * starts a job tied to an owner, and cancel or the owner's destruction asks that owner's jobs to
 * stop through the static shouldStop. launchFollowUp ties a new job to the calling job's owner.
 * running and finishAll act on every job at once, whether owned or started with
 * launchBackgroundThread. The jobs here poll shouldStop and record flags in atomics, which the
 * test thread watches with eventually.
 */
#include "service/BackgroundJobs.h"

#include "ServiceTestSupport.h"
#include "service/ApiClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tovarine
{
namespace
{

using namespace std::chrono_literals;

// Polls until the condition holds; generous, since the machine may be loaded.
bool eventually (const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;

    // The condition is checked before the first sleep, so one that already holds returns at once.
    // Otherwise it is polled every 2 ms, and false comes only once the limit has passed.
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        std::this_thread::sleep_for (2ms);
    }

    return true;
}

// A job that runs until it is asked to stop, recording what it saw.
struct StoppableJob
{
    // Atomic because the job's thread writes these flags while the test thread reads them.
    std::atomic<bool> started { false }, sawStop { false }, ended { false };

    std::function<void()> body()
    {
        // Captures this, so the StoppableJob must outlive the thread that runs the body.
        return [this]
        {
            started = true;

            while (! BackgroundJobs::shouldStop())
                std::this_thread::sleep_for (1ms);

            sawStop = true;
            ended = true;
        };
    }
};

TEST (BackgroundJobs, AnOwnersCancellationStopsItsJobsOnlyAndRefusesLaterOnes)
{
    StoppableJob mine, theirs;
    // This owner lives on the heap, so resetting it destroys one owner mid-test while the other
    // lives on.
    auto window = std::make_unique<BackgroundJobs>();
    BackgroundJobs other;

    ASSERT_TRUE (window->launch (mine.body()));
    ASSERT_TRUE (other.launch (theirs.body()));
    ASSERT_TRUE (eventually ([&] { return mine.started && theirs.started; }));
    // running counts the jobs of both owners.
    EXPECT_EQ (BackgroundJobs::running(), 2);

    window.reset(); // the owner goes
    EXPECT_TRUE (eventually ([&] { return mine.ended.load(); }));
    EXPECT_TRUE (mine.sawStop);
    EXPECT_FALSE (theirs.ended) << "another owner's job runs on";

    BackgroundJobs cancelled;
    cancelled.cancel();
    bool ran = false;
    // After cancel, launch refuses and never runs the job.
    EXPECT_FALSE (cancelled.launch ([&ran] { ran = true; }));

    other.cancel();
    EXPECT_TRUE (eventually ([&] { return theirs.ended.load(); }));
    // The process-wide count returns to zero only once every job has ended.
    EXPECT_TRUE (eventually ([] { return BackgroundJobs::running() == 0; }));
    EXPECT_FALSE (ran);
    EXPECT_FALSE (BackgroundJobs::shouldStop()) << "outside a job nothing asks the caller to stop";
}

TEST (BackgroundJobs, FollowUpsBelongToTheSameOwner)
{
    BackgroundJobs owner;
    StoppableJob followUp;
    std::atomic<int> launched { -1 };

    // Called outside any job, there is no owner, so it returns false.
    EXPECT_FALSE (BackgroundJobs::launchFollowUp ([] {})) << "only a job has an owner to follow";

    // The first job launches the follow-up and records the outcome; −1 means not yet.
    ASSERT_TRUE (owner.launch ([&] { launched = BackgroundJobs::launchFollowUp (followUp.body()) ? 1 : 0; }));
    ASSERT_TRUE (eventually ([&] { return followUp.started && launched >= 0; }));
    EXPECT_EQ (launched.load(), 1);

    // Cancelling the owner also stops the follow-up.
    owner.cancel();
    EXPECT_TRUE (eventually ([&] { return followUp.ended.load(); }));
}

TEST (BackgroundJobs, ARefusedLaunchRunsNothing)
{
    BackgroundJobs owner;
    std::atomic<int> runs { 0 };

    // While refusal is on, both owned and unowned launches fail. It is switched off again so later
    // launches work.
    BackgroundJobs::refuseLaunchesForTesting (true);
    EXPECT_FALSE (owner.launch ([&runs] { ++runs; }));
    EXPECT_FALSE (launchBackgroundThread ([&runs] { ++runs; }));
    BackgroundJobs::refuseLaunchesForTesting (false);

    ASSERT_TRUE (owner.launch ([&runs] { ++runs; }));
    EXPECT_TRUE (eventually ([] { return BackgroundJobs::running() == 0; }));
    // Only the launch made after refusal was switched off ran.
    EXPECT_EQ (runs.load(), 1);
}

TEST (BackgroundJobs, AThrowingJobEndsQuietlyAndIsCountedOut)
{
    // An exception escaping a job must not end the process, and the job must still be counted out.
    ASSERT_TRUE (launchBackgroundThread ([] { throw std::runtime_error ("not a value"); }));
    EXPECT_TRUE (eventually ([] { return BackgroundJobs::running() == 0; }));
}

// What the last instance does: every job, owned or not, is asked to stop at once and waited
// for; afterwards jobs run as before.
TEST (BackgroundJobs, FinishAllStopsEveryJobAtOnceAndWaitsForIt)
{
    BackgroundJobs owner;
    StoppableJob unowned, owned;

    ASSERT_TRUE (launchBackgroundThread (unowned.body()));
    ASSERT_TRUE (owner.launch (owned.body()));
    ASSERT_TRUE (eventually ([&] { return unowned.started.load() && owned.started.load(); }));

    // Returns true once both the owned and the unowned job have stopped and ended.
    EXPECT_TRUE (BackgroundJobs::finishAll (10000));
    EXPECT_TRUE (unowned.sawStop && unowned.ended);
    EXPECT_TRUE (owned.sawStop && owned.ended);
    EXPECT_EQ (BackgroundJobs::running(), 0);

    // Afterwards jobs run as before and are not told to stop.
    std::atomic<bool> stopped { true };
    // stopped starts as true, so only the job's own reading can make it false.
    ASSERT_TRUE (launchBackgroundThread ([&stopped] { stopped = BackgroundJobs::shouldStop(); }));
    EXPECT_TRUE (eventually ([] { return BackgroundJobs::running() == 0; }));
    EXPECT_FALSE (stopped);
}

// A request waiting on a service that answers late gives up once its job is cancelled,
// long before the answer or the connection time-out.
TEST (BackgroundJobs, ARequestInFlightEndsWhenItsJobIsCancelled)
{
    test::LoopbackServer server;
    auto late = test::answerWith (200, R"({"count": 0, "results": []})");
    // The answer is held back for 60 s, far longer than the 10 s waited below.
    late.delayMs = 60000;
    server.answer ("/api/v1/samples/search/", late);

    auto owner = std::make_unique<BackgroundJobs>();
    std::atomic<bool> answered { false };
    SearchResponse response;

    // The client is copied into the lambda. response and answered are captured by reference and
    // read only after answered is set.
    ASSERT_TRUE (owner->launch ([&, client = ApiClient { server.getBaseUrl(), {} }]
    {
        response = client.search ("kick", {});
        answered = true;
    }));

    // Cancelling only after the server has the request means the cancel hits a request in flight.
    ASSERT_TRUE (eventually ([&] { return server.getNumRequests() == 1; }));
    owner.reset();

    ASSERT_TRUE (eventually ([&] { return answered.load(); }, 10s));
    EXPECT_FALSE (response.ok);
    // Status 0 means no HTTP answer arrived.
    EXPECT_EQ (response.statusCode, 0);
}

} // namespace
} // namespace tovarine
