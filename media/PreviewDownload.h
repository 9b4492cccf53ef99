#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace tovarine::previews
{

// Preview bodies over http or https, with the download cache and transfer limit that
// every window of the process shares.
constexpr juce::int64 maxBodyBytes = 67108864;  // one compressed preview body
constexpr juce::int64 cacheLimitBytes = 67108864;
constexpr int maxTransfers = 3;
// A transfer that has held its slot this long while averaging fewer bytes a second than
// slowTransferBytesPerSecond (128 kbit/s: slower than a preview plays) gives the slot up to
// one that waits, and goes on without it: hosts that trickle cannot hold every slot.
constexpr int slotYieldAfterMs = 5000;
constexpr juce::int64 slowTransferBytesPerSecond = 16384;

// The body of a preview, from the shared cache or fetched over http or https (any
// other scheme is refused). At most maxTransfers hold a slot at once across the process
// (a slow one yields its slot, see above); waiters give up when cancelled (or when their
// job is asked to stop). Empty on failure or cancellation. Any thread.
std::shared_ptr<juce::MemoryBlock> downloadPreview (const juce::URL& url, const std::function<bool()>& isCancelled);

// The shared cache's state, for tests and benchmarks.
juce::int64 cachedBytes();
bool isCached (const juce::URL& url);
int activeTransfers(); // those holding a slot

} // namespace tovarine::previews
