// Runs processBlock through every preview state with a guard that counts any heap call or
// mutex lock made on the audio thread. The guard replaces the allocator entry points of
// this test binary, so the binary stays out of the sanitizer pass (the sanitizers replace
// the same functions).

#include "PreviewTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
thread_local bool guardOn = false;
std::atomic<int> violations { 0 };

void noteCall()
{
    if (guardOn)
        violations.fetch_add (1, std::memory_order_relaxed);
}

struct ScopedRealtimeGuard
{
    ScopedRealtimeGuard() { guardOn = true; }
    ~ScopedRealtimeGuard() { guardOn = false; }
};
} // namespace

// glibc's own entry points stand behind the allocator; the mutex goes through dlsym.
extern "C"
{
void* malloc (size_t size)
{
    noteCall();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteCall();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size)
{
    noteCall();
    return __libc_realloc (pointer, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    noteCall();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    noteCall();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}

void free (void* pointer)
{
    noteCall();
    __libc_free (pointer);
}

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    noteCall();
    using Lock = int (*) (pthread_mutex_t*);
    static const auto real = reinterpret_cast<Lock> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    return real (mutex);
}
}

// operator new and delete reach malloc and free in libstdc++; these make that explicit
// for the sized and aligned forms as well.
void* operator new (size_t size)
{
    if (auto* p = malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (size_t size) { return operator new (size); }
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, size_t) noexcept { free (p); }
void operator delete[] (void* p, size_t) noexcept { free (p); }

namespace tovarine
{
using namespace test;

namespace
{
template <typename T>
void keepAlive (const T& value)
{
    asm volatile ("" : : "r" (&value) : "memory");
}

struct GuardedRig : Rig
{
    explicit GuardedRig (double sampleRate = 44100.0) : Rig (sampleRate, 512) {}

    // Renders blocks with the guard on, pausing pauseMs between them (so the build worker
    // gets on meanwhile); returns how many blocks sounded.
    int guardedBlocks (int count, int pauseMs = 0)
    {
        int sounding = 0;

        for (int b = 0; b < count; ++b)
        {
            {
                const ScopedRealtimeGuard guard;
                processor.processBlock (buffer, midi);
            }

            sounding += buffer.getMagnitude (0, 512) > 0.0f ? 1 : 0;

            if (head.playing)
                head.ppq += 512 * head.bpm / (60.0 * rate);

            if (pauseMs > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (pauseMs));
        }

        return sounding;
    }

    // Guarded blocks until one sounds, at most maxBlocks: renders take longer on a loaded machine.
    bool soundsWithin (int maxBlocks, int pauseMs)
    {
        for (int b = 0; b < maxBlocks; ++b)
            if (guardedBlocks (1, pauseMs) > 0)
                return true;

        return false;
    }

    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;
};
} // namespace

TEST (RealtimeGuard, GuardSeesHeapCallsAndLocks)
{
    violations = 0;
    {
        const ScopedRealtimeGuard guard;
        std::unique_ptr<int> p (new int (3));
        std::mutex m;
        const std::lock_guard<std::mutex> lock (m);
    }
    EXPECT_GE (violations.load(), 3);

    // Why the processor does not hand clips to the audio thread with the standard atomic
    // shared-pointer functions: libstdc++ guards them with a pooled mutex.
    const auto shared = std::make_shared<int> (1);
    violations = 0;
    {
        const ScopedRealtimeGuard guard;
        keepAlive (std::atomic_load (&shared));
    }
    EXPECT_GE (violations.load(), 1);
}

TEST (RealtimeGuard, ProcessBlockNeverAllocatesFreesOrLocksInAnyState)
{
    GuardedRig rig;
    violations = 0;

    // No clip; then a play-once clip sounding and reaching its end.
    rig.guardedBlocks (2);
    ASSERT_TRUE (rig.install (makeRampClip (3000)));
    rig.processor.playPreview();
    EXPECT_GT (rig.guardedBlocks (8), 0);
    EXPECT_FALSE (rig.processor.previewActive.load());

    // A loop, phase-locked to a playing host, with a transport stop and start.
    const auto loop = makeSineClip (88200, 44100.0, 220.0, Kind::loop, 120.0);
    ASSERT_TRUE (rig.install (loop, BridgeAudioProcessor::makeTempoSyncedClip (loop, 100.0, 0), 100.0));
    rig.head.bpm = 100.0;
    rig.head.playing = true;
    rig.processor.playPreview();
    EXPECT_EQ (rig.guardedBlocks (20), 20);
    rig.head.playing = false;
    rig.guardedBlocks (2);
    rig.head.playing = true;
    EXPECT_EQ (rig.guardedBlocks (4), 4);

    // A one-shot armed, hit on its grid, ending between hits; then a deferred start.
    ASSERT_TRUE (rig.install (makeSineClip (2000, 44100.0, 880.0)));
    rig.processor.setOneShotPattern (3);
    rig.processor.playPreview();
    EXPECT_GT (rig.guardedBlocks (100), 10);
    ASSERT_TRUE (rig.install (makeSineClip (2000, 44100.0, 880.0, Kind::other)));
    rig.processor.playPreview();
    EXPECT_TRUE (rig.processor.waitingForStart.load());
    EXPECT_GT (rig.guardedBlocks (60), 0);

    EXPECT_EQ (violations.load(), 0);
}

// The paths of clips the build worker renders while they play: waiting for the first
// frames (held, or in time with the host), fading in, handing over from the clip heard
// before, a render that starts again after a seek, and the clip being cleared mid-render.
TEST (RealtimeGuard, ProcessBlockStaysRealtimeWhileClipsAreRendered)
{
    GuardedRig rig;
    violations = 0;
    const auto loop = makeSineClip (44100 * 20, 44100.0, 220.0, Kind::loop, 120.0);

    // Free-running (host stopped): held silent until the first frames, then heard whole.
    rig.head.bpm = 100.0;
    rig.guardedBlocks (1);
    rig.processor.requestPreviewPitch (3);
    ASSERT_TRUE (rig.processor.installPreview ({ loop, loop, 0.0, 0 }));
    rig.processor.playPreview();
    EXPECT_TRUE (rig.soundsWithin (2000, 2));
    rig.guardedBlocks (200, 2);

    // A seek far ahead starts the render again there; the old one covers nothing there.
    rig.processor.seekPreview (0.7);
    EXPECT_TRUE (rig.soundsWithin (2000, 2));
    rig.guardedBlocks (100, 2);

    // In time with a playing host: a transposition and a tempo change hand over.
    rig.head.playing = true;
    rig.processor.requestPreviewPitch (-4);
    EXPECT_TRUE (rig.soundsWithin (2000, 2));
    rig.guardedBlocks (100, 2);
    rig.head.bpm = 110.0;
    rig.processor.updatePreviewTempo (110.0);
    EXPECT_TRUE (rig.soundsWithin (2000, 2));
    rig.guardedBlocks (100, 2);

    // A one-shot repeating on the grid, transposed while it waits for its next hit.
    const auto shot = makeSineClip (8000, 44100.0, 440.0, Kind::oneShot);
    ASSERT_TRUE (rig.processor.installPreview ({ shot, shot, 0.0, 0 }));
    rig.processor.setOneShotPattern (2);
    rig.processor.playPreview();
    EXPECT_TRUE (rig.soundsWithin (2000, 2));
    rig.guardedBlocks (60, 2);
    rig.processor.requestPreviewPitch (7);
    EXPECT_TRUE (rig.soundsWithin (2000, 2));
    rig.guardedBlocks (60, 2);

    // Cleared while a render runs.
    ASSERT_TRUE (rig.processor.installPreview ({ loop, loop, 0.0, 0 }));
    rig.processor.playPreview();
    rig.guardedBlocks (20, 2);
    rig.processor.clearPreview();
    rig.guardedBlocks (4);

    EXPECT_EQ (violations.load(), 0);
}

// Ramps and tails (stops, pauses, seeks, clears, host jumps, transport stops and retriggered
// hits), commands queued while no block runs, a clip read at another rate, and a render that
// restarts where a host jump wants it.
TEST (RealtimeGuard, RampsJumpsAndRateConversionStayRealtime)
{
    GuardedRig rig (96000.0);
    violations = 0;
    const auto loop = makeSineClip (44100 * 8, 44100.0, 220.0, Kind::loop, 120.0);
    ASSERT_TRUE (rig.install (loop));

    // Free-running at another rate: start, seek, pause, resume, stop.
    rig.processor.seekPreview (0.3);
    rig.processor.playPreview();
    EXPECT_EQ (rig.guardedBlocks (10), 10);
    rig.processor.seekPreview (0.8);
    rig.guardedBlocks (4);
    rig.processor.pausePreview();
    rig.guardedBlocks (4);

    // More commands than the queue holds, given while no block runs: the rest wait for the
    // processor's timer.
    for (int i = 0; i < 300; ++i)
        rig.processor.seekPreview (i / 300.0);

    rig.processor.playPreview();
    rig.guardedBlocks (1);
    runMessageLoopFor (100);
    EXPECT_EQ (rig.guardedBlocks (4), 4);
    rig.processor.stopPreview();
    rig.guardedBlocks (4);

    // Held to a playing host: jumps, a transport stop and start, a render that restarts where
    // a jump lands, and a clear.
    rig.head.playing = true;
    rig.head.bpm = 100.0;
    rig.processor.updatePreviewTempo (100.0);
    rig.processor.playPreview();
    EXPECT_TRUE (rig.soundsWithin (2000, 2));
    rig.guardedBlocks (20, 2);
    rig.head.ppq += 13.7;
    rig.guardedBlocks (20, 2);
    rig.head.playing = false;
    rig.guardedBlocks (4);
    rig.head.playing = true;
    rig.guardedBlocks (20, 2);
    rig.processor.clearPreview();
    rig.guardedBlocks (4);

    // A one-shot retriggered while it sounds.
    ASSERT_TRUE (rig.install (makeSineClip (44100, 44100.0, 880.0)));
    rig.processor.setOneShotPattern (3);
    rig.processor.playPreview();
    EXPECT_GT (rig.guardedBlocks (100), 10);

    EXPECT_EQ (violations.load(), 0);
}

// A host rendering offline: blocks wait for the build worker (sleeping, never allocating or
// locking), through an install, a transposition and a tempo change.
TEST (RealtimeGuard, OfflineBlocksWaitWithoutAllocatingOrLocking)
{
    GuardedRig rig;
    rig.processor.setNonRealtime (true);
    rig.head.playing = true;
    rig.head.bpm = 100.0;
    rig.guardedBlocks (1);
    violations = 0;

    const auto loop = makeSineClip (44100 * 8, 44100.0, 220.0, Kind::loop, 120.0);
    rig.processor.requestPreviewPitch (3);
    ASSERT_TRUE (rig.processor.installPreview ({ loop, loop, 0.0, 0 }));
    rig.processor.playPreview();
    EXPECT_EQ (rig.guardedBlocks (20), 20);

    rig.processor.requestPreviewPitch (-2);
    EXPECT_EQ (rig.guardedBlocks (20), 20);

    rig.head.bpm = 110.0;
    EXPECT_EQ (rig.guardedBlocks (20), 20);
    EXPECT_EQ (violations.load(), 0);
}

TEST (RealtimeGuard, ClipsReplacedDuringPlaybackAreNeverFreedOnTheAudioThread)
{
    Rig rig (44100.0, 256);
    rig.head.playing = true;
    const auto first = makeSineClip (44100, 44100.0, 220.0, Kind::loop, 120.0);
    ASSERT_TRUE (rig.install (first));
    rig.processor.playPreview();
    violations = 0;

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        while (running.load())
        {
            const ScopedRealtimeGuard guard;
            rig.processor.processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });

    // Each replacement drops the test's own reference, leaving the processor's the last.
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_TRUE (rig.install (makeSineClip (4410 + i, 44100.0, 220.0, i % 2 == 0 ? Kind::loop : Kind::oneShot, 120.0)));
        rig.processor.playPreview();

        if (i % 20 == 0)
            rig.processor.clearPreview();

        const auto target = blocks.load() + 1;

        while (blocks.load() < target)
            std::this_thread::yield();
    }

    running = false;
    audio.join();
    EXPECT_EQ (violations.load(), 0);
}

} // namespace tovarine
