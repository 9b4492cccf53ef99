#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tovarine
{

// Commands for the audio thread, applied in the order they were given at the start of its
// next block. One producer at a time (the caller serialises them); the audio thread is the
// only consumer and never waits. A full queue refuses a command: the producer keeps it
// until there is room.
template <typename Command, size_t capacity>
class CommandQueue
{
public:
    static_assert ((capacity & (capacity - 1)) == 0, "a power of two");

    // Producer. False when full.
    bool push (const Command& command) noexcept
    {
        const auto tail = written.load (std::memory_order_relaxed);

        if (tail - read.load (std::memory_order_acquire) >= capacity)
            return false;

        slots[tail & (capacity - 1)] = command;
        written.store (tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer: the next command, if any.
    bool pop (Command& command) noexcept
    {
        const auto head = read.load (std::memory_order_relaxed);

        if (head == written.load (std::memory_order_acquire))
            return false;

        command = slots[head & (capacity - 1)];
        read.store (head + 1, std::memory_order_release);
        return true;
    }

    bool isEmpty() const noexcept { return read.load (std::memory_order_acquire) == written.load (std::memory_order_acquire); }

private:
    std::array<Command, capacity> slots {};
    std::atomic<uint64_t> written { 0 };
    std::atomic<uint64_t> read { 0 };
};

} // namespace tovarine
