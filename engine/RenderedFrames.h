#pragma once

#include <atomic>
#include <cstdint>

namespace tovarine
{

// Which frames of a clip are final: `count` frames from `first` on, round the clip's end.
// A clip decoded or built in one go is complete from the start; one that a worker renders
// while it already plays grows. Only the rendering thread widens the window; any thread
// (the audio thread among them) reads it and may then read the frames inside it, which
// never change again. Both numbers sit in one lock-free atomic, so a reader never sees a
// `first` from one render with a `count` from another.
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
    };

    RenderedFrames() noexcept = default; // complete
    RenderedFrames (const RenderedFrames& other) noexcept : packed (other.packed.load (std::memory_order_acquire)) {}
    RenderedFrames& operator= (const RenderedFrames& other) noexcept
    {
        packed.store (other.packed.load (std::memory_order_acquire), std::memory_order_release);
        return *this;
    }

    // Nothing final yet (before the clip is published).
    void clear() noexcept { packed.store (0, std::memory_order_release); }

    // The rendering thread, after writing the frames.
    void publish (int first, int count) noexcept
    {
        packed.store (((uint64_t) (uint32_t) first << 32) | (uint32_t) count, std::memory_order_release);
    }

    void setComplete() noexcept { packed.store (complete, std::memory_order_release); }

    bool isComplete() const noexcept { return packed.load (std::memory_order_acquire) == complete; }

    // For a clip of `length` frames; a complete clip gives all of them.
    Window load (int length) const noexcept
    {
        const auto value = packed.load (std::memory_order_acquire);

        if (value == complete)
            return { 0, length };

        return { (int) (uint32_t) (value >> 32), (int) (uint32_t) value };
    }

private:
    static constexpr uint64_t complete = ~(uint64_t) 0;
    std::atomic<uint64_t> packed { complete };
};

} // namespace tovarine
