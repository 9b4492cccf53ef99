#pragma once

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

// Artwork is drawn 42 x 42 and kept at no more than twice that.
constexpr int artworkDrawSize = 42;
constexpr int maxArtworkBodyBytes = 8 * 1024 * 1024;

// Fetches the artwork at an http or https URL through the shared cache; a null image for
// any other URL or any failure. Blocks on the network: worker threads only.
juce::Image downloadArtwork (const juce::URL& url);

// Decodes an artwork body, cropped to its centre square and scaled down to at most twice
// the drawn size; null for undecodable bodies and for images too large to decode safely.
juce::Image decodeArtwork (const void* data, size_t size);

} // namespace tovarine
