#pragma once

#include <atomic>
#include <cstdint>

namespace tovarine
{

// Which frames of a clip are final. A clip decoded or built in one go is complete from the
// start; one that a worker renders or decodes while it already plays grows. Its producer
// fills one run of frames (`count` from `first`, round the clip's end) at a time; when it
// moves on to another place (the preview jumped there), the run it leaves stays final as
// the `earlier` run. Only the producer widens them; any thread (the audio thread among
// them) reads them and may then read the frames inside, which never change again. Each
// run sits in one lock-free atomic, so a reader never sees a `first` from one run with a
// `count` from another.
//
// Readers also say where they want frames next (want): the producer starts there when it
// is not about to get there anyway.
class RenderedFrames
{
public:
    struct Window
    {
        int first = 0;
        int count = 0;

        // frame in 0..length-1
        bool contains (int frame, int length) const noexcept
        {
            auto offset = frame - first;

            if (offset < 0)
                offset += length;

            return offset < count;
        }

        // frames from `frame` on, not past the clip's end
        bool containsRun (int frame, int frames, int length) const noexcept
        {
            auto offset = frame - first;

            if (offset < 0)
                offset += length;

            return offset + frames <= count;
        }

        // Frames final from `frame` on (0 outside the window).
        int aheadOf (int frame, int length) const noexcept
        {
            auto offset = frame - first;

            if (offset < 0)
                offset += length;

            return offset < count ? count - offset : 0;
        }
    };

    // Both runs, as one reader sees them.
    struct Windows
    {
        Window current, earlier;
        bool complete = false;

        bool contains (int frame, int length) const noexcept
        {
            return complete || current.contains (frame, length) || earlier.contains (frame, length);
        }

        bool containsRun (int frame, int frames, int length) const noexcept
        {
            return complete || current.containsRun (frame, frames, length) || earlier.containsRun (frame, frames, length);
        }
    };

    RenderedFrames() noexcept = default; // complete
    RenderedFrames (const RenderedFrames& other) noexcept
        : packed (other.packed.load (std::memory_order_acquire)),
          earlierPacked (other.earlierPacked.load (std::memory_order_acquire)),
          provisional (other.provisional.load (std::memory_order_acquire))
    {
    }

    RenderedFrames& operator= (const RenderedFrames& other) noexcept
    {
        earlierPacked.store (other.earlierPacked.load (std::memory_order_acquire), std::memory_order_release);
        packed.store (other.packed.load (std::memory_order_acquire), std::memory_order_release);
        provisional.store (other.provisional.load (std::memory_order_acquire), std::memory_order_release);
        return *this;
    }

    // Nothing final yet (before the clip is published).
    void clear() noexcept
    {
        earlierPacked.store (0, std::memory_order_release);
        packed.store (0, std::memory_order_release);
    }

    // The producer, after writing the frames.
    void publish (int first, int count) noexcept { packed.store (pack (first, count), std::memory_order_release); }

    // The producer moves on to `first`: what it filled so far stays final.
    void moveOn (int first) noexcept
    {
        // Earlier first: a reader that sees the new run sees the old one kept.
        earlierPacked.store (packed.load (std::memory_order_acquire), std::memory_order_release);
        packed.store (pack (first, 0), std::memory_order_release);
    }

    void setComplete() noexcept { packed.store (complete, std::memory_order_release); }

    bool isComplete() const noexcept { return packed.load (std::memory_order_acquire) == complete; }

    // The run being filled, for a clip of `length` frames; a complete clip gives all of them.
    Window load (int length) const noexcept
    {
        const auto value = packed.load (std::memory_order_acquire);

        if (value == complete)
            return { 0, length };

        return unpack (value);
    }

    Windows loadAll (int length) const noexcept
    {
        Windows windows;
        const auto value = packed.load (std::memory_order_acquire);

        if (value == complete)
        {
            windows.current = { 0, length };
            windows.complete = true;
            return windows;
        }

        windows.current = unpack (value);
        windows.earlier = unpack (earlierPacked.load (std::memory_order_acquire));
        return windows;
    }

    // A render begun where the preview played, for a quick first sound: a render made from
    // the clip's start takes its place once done, so what settles is the same whatever the
    // timing (and is what an offline render plays). Set by the producer before it publishes
    // a frame.
    void setProvisional (bool isProvisional) noexcept { provisional.store (isProvisional, std::memory_order_release); }
    bool isProvisional() const noexcept { return provisional.load (std::memory_order_acquire); }

    // Any thread, the audio thread included: frames are wanted from `frame` on.
    void want (int frame) const noexcept { wanted.store (frame, std::memory_order_release); }

    // The last frame wanted, -1 for none.
    int wantedFrame() const noexcept { return wanted.load (std::memory_order_acquire); }

private:
    static uint64_t pack (int first, int count) noexcept { return ((uint64_t) (uint32_t) first << 32) | (uint32_t) count; }
    static Window unpack (uint64_t value) noexcept { return { (int) (uint32_t) (value >> 32), (int) (uint32_t) value }; }

    static constexpr uint64_t complete = ~(uint64_t) 0;
    std::atomic<uint64_t> packed { complete };
    std::atomic<uint64_t> earlierPacked { 0 };
    std::atomic<bool> provisional { false };
    mutable std::atomic<int> wanted { -1 };
};

} // namespace tovarine
