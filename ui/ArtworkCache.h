#pragma once

#include "ui/ArtworkDecoder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

namespace tovarine
{

// Artwork images by URL, shared by every row of every plug-in instance in the process.
// Bounded: inserting into a full cache first drops the entry with the smallest key.
class ArtworkCache
{
public:
    static constexpr size_t capacity = 256;

    juce::Image find (const juce::String& key) const;
    // An entry already present for the key is kept.
    void insert (const juce::String& key, const juce::Image& image);
    size_t size() const;

    static ArtworkCache& shared();

private:
    juce::CriticalSection cacheLock;
    std::map<juce::String, juce::Image> cache;
};

constexpr int maxArtworkBodyBytes = 8 * 1024 * 1024;

// Decodes run at most this many at a time across the process; the rest wait their turn.
constexpr int maxConcurrentArtworkDecodes = 2;

// Fetches the artwork at an http or https URL through the shared cache; a null image for
// any other URL or any failure. Blocks on the network and on a decode slot: worker
// threads only.
juce::Image downloadArtwork (const juce::URL& url);

// Artwork decodes running now, across the process (for tests).
int artworkDecodesRunning();

} // namespace tovarine
