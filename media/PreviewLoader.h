#pragma once

#include "engine/PluginProcessor.h"
#include "media/PreviewDecoder.h"
#include "media/PreviewDownload.h"
#include "service/BackgroundJobs.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tovarine
{

// Previews of the rows after the clicked one, decoded, fitted to the host tempo and
// transposed ahead of the click, so stepping down the list starts at once. Small and
// bounded; a window drops its own when its results are replaced. Any thread.
class PreparedPreviewCache
{
public:
    static constexpr size_t maxEntries = 4;

    PreparedPreviewCache() = default;
    // The clips it held are freed off the calling thread (a window drops its cache on the
    // message thread).
    ~PreparedPreviewCache();

    // An entry prepared for exactly this address, tempo and transposition, else empty pointers.
    BridgeAudioProcessor::PreparedPreview find (const juce::URL& url, double hostTempo, int pitch) const;
    void store (const juce::URL& url, double hostTempo, int pitch, BridgeAudioProcessor::PreparedPreview prepared);
    bool contains (const juce::URL& url, double hostTempo, int pitch) const;
    void clear();

private:
    struct Entry
    {
        juce::String key;
        double hostTempo = 0.0;
        int pitch = 0;
        BridgeAudioProcessor::PreparedPreview prepared;
    };

    juce::CriticalSection lock;
    std::vector<Entry> entries; // oldest first
};

// Preparing previews away from the message thread: fetched, decoded a slice at a time
// while they play, and the next rows made ahead.
namespace previews
{
// A row after the clicked one: its body is fetched, and prepared when a cache is given.
struct PrefetchItem
{
    juce::URL url;
    double bpm = 0.0;
    bool isLoop = false;
    bool isOneShot = false;
};

// What one preview load works on, copied into its thread.
struct LoadRequest
{
    juce::URL url;
    int64_t generation = 0;
    std::shared_ptr<std::atomic<int64_t>> generationCounter;
    double hostTempo = 0.0;       // 0: no tempo sync
    int pitch = 0;                // transposition asked for, semitones
    double startProportion = 0.0;
    // The host's transport at the click: a loop held to its beats is decoded from where
    // the host will be in it.
    BridgeAudioProcessor::HostSnapshot host;
    double bpm = 0.0;
    bool isLoop = false;
    bool isOneShot = false;
    std::vector<PrefetchItem> prefetch;
    std::shared_ptr<PreparedPreviewCache> preparedCache; // optional

    bool isCurrent() const { return generationCounter != nullptr && generationCounter->load() == generation; }
    // A newer request replaced it, or its job was asked to stop.
    bool isCancelled() const { return ! isCurrent() || BackgroundJobs::shouldStop(); }
};

// A preview as a load hands it on, and what is left to decode of it.
struct LoadedPreview
{
    BridgeAudioProcessor::PreparedPreview prepared;
    std::function<void()> decodeRest; // empty when the clip is whole
};

// Decoding starts this far before where the preview will play (the stretcher's lead-in)...
constexpr juce::int64 decodeLeadFrames = 8192;
// ...hands the clip on once this many frames are decoded (1.5 s at 44.1 kHz, which the
// processor takes several times as long as decodeRestDelayMs to render)...
constexpr juce::int64 decodeFirstFrames = 65536;
// ...and decodes the rest after this pause.
constexpr int decodeRestDelayMs = 30;

// The body fetched and its first part decoded, as it is, from where the preview will be
// heard (the host's place in a loop held to its beats, else startProportion): the processor
// renders it for the tempo and transposition as it plays, while decodeRest (run next, on the
// same thread) decodes the rest, a slice at a time, going first wherever the preview wants
// frames it has not decoded (a seek, a host jump), and giving up within a slice once the
// request is cancelled or nobody holds the clip. The clip's `rendered` says which frames are
// decoded; what cannot be decoded after the first part plays as silence. Taken whole from the request's prepared cache when the next-row
// preparation made it for the same tempo and transposition. Empty pointers when the
// download or the first part's decoding failed. Runs on the calling thread (a worker).
LoadedPreview preparePreview (const LoadRequest& request);

// The next rows' preparation waits this long after the clicked preview is posted, so
// its whole-clip builds leave the processor to render the clicked one's first frames.
constexpr int prefetchPrepareDelayMs = 100;

// The proportion of a clip of `frames` frames at `sampleRate` where the request's preview
// will be heard now: the host's place in a loop held to its beats, else startProportion.
double startProportionFor (const LoadRequest& request, juce::int64 frames, double sampleRate);

// Message thread: lets a prepared preview go without freeing its clips there (a worker
// thread does, when nobody else holds them).
void releaseElsewhere (BridgeAudioProcessor::PreparedPreview prepared);

// Starts a load as a job of `jobs`. onLoaded runs on the message thread, only if the
// request was still current when the result was posted (the receiver checks again before
// installing); then, while the request stays current, the next rows' bodies are fetched
// into the download cache and, with a prepared cache, decoded, fitted to the same tempo
// and transposed. False when the load could not start; onLoaded is then never called.
bool startLoad (const BackgroundJobs& jobs, LoadRequest request,
                std::function<void (BridgeAudioProcessor::PreparedPreview)> onLoaded);

} // namespace previews

} // namespace tovarine
