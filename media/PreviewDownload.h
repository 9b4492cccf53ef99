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

// The body of a preview, from the shared cache or fetched over http or https (any
// other scheme is refused). At most maxTransfers run at once across the process;
// waiters give up when cancelled (or when their job is asked to stop). Empty on failure
// or cancellation. Any thread.
std::shared_ptr<juce::MemoryBlock> downloadPreview (const juce::URL& url, const std::function<bool()>& isCancelled);

// The shared cache's state, for tests and benchmarks.
juce::int64 cachedBytes();
bool isCached (const juce::URL& url);
int activeTransfers();

} // namespace tovarine::previews
