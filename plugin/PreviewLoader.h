#pragma once

#include "plugin/PluginProcessor.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tovarine
{

// Fetching, decoding and preparing previews away from the message thread, with the
// download cache and transfer limit that every window of the process shares.
namespace previews
{
constexpr juce::int64 maxBodyBytes = 67108864;  // one compressed preview body
constexpr juce::int64 cacheLimitBytes = 67108864;
constexpr int maxTransfers = 3;

// What one preview load works on, copied into its thread.
struct LoadRequest
{
    juce::URL url;
    int64_t generation = 0;
    std::shared_ptr<std::atomic<int64_t>> generationCounter;
    double hostTempo = 0.0;       // 0: no tempo sync
    double startProportion = 0.0;
    double bpm = 0.0;
    bool isLoop = false;
    bool isOneShot = false;
    std::vector<juce::URL> prefetchUrls;

    bool isCurrent() const { return generationCounter != nullptr && generationCounter->load() == generation; }
};

// The body of a preview, from the shared cache or fetched over http or https (any
// other scheme is refused). At most maxTransfers run at once across the process;
// waiters give up when cancelled. Empty on failure or cancellation. Any thread.
std::shared_ptr<juce::MemoryBlock> downloadPreview (const juce::URL& url, const std::function<bool()>& isCancelled);

// Decodes a body into an immutable clip (WAV, AIFF, FLAC, Ogg-Vorbis, gapless MP3).
// Empty when no reader accepts it, it has no samples, more than two channels, or
// decodes to more than BridgeAudioProcessor::maximumClipBytes. Any thread.
std::shared_ptr<const BridgeAudioProcessor::PreviewClip> decodePreview (const juce::MemoryBlock& body, double bpm,
                                                                       bool isLoop, bool isOneShot);

// The body fetched, decoded and fitted to the host tempo; empty pointers when the
// download or decoding failed. Runs on the calling thread (a worker).
BridgeAudioProcessor::PreparedPreview preparePreview (const LoadRequest& request);

// Starts a detached load. onLoaded runs on the message thread, only if the request
// was still current when the result was posted (the receiver checks again before
// installing); then the next rows' bodies are fetched into the cache while the
// request stays current.
void startLoad (LoadRequest request, std::function<void (BridgeAudioProcessor::PreparedPreview)> onLoaded);

// The shared cache's state, for tests and benchmarks.
juce::int64 cachedBytes();
bool isCached (const juce::URL& url);
int activeTransfers();
} // namespace previews

} // namespace tovarine
