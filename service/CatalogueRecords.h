#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace tovarine
{

// What a record may sensibly hold. A number from an answer outside its range, or not
// finite, is read as a missing one (0).
constexpr double minSoundBpm = 1.0;
constexpr double maxSoundBpm = 999.0;
constexpr double maxSoundDurationSeconds = 24.0 * 60.0 * 60.0;
constexpr int maxCreditCost = 1000000;
constexpr int maxPackSampleCount = 1000000;

// One catalogue item: a sample, or a pack when the packs search filled it (isPack).
struct Sound
{
    Sound() = default;
    Sound (const Sound&) = default;
    Sound& operator= (const Sound&) = default;

    // A moved-from Sound is left empty, not in the unspecified state juce::String leaves it.
    Sound (Sound&& other) noexcept { *this = std::move (other); }

    Sound& operator= (Sound&& other) noexcept
    {
        if (this != &other)
        {
            id = other.id;
            title = std::exchange (other.title, {});
            pack = std::exchange (other.pack, {});
            publisher = std::exchange (other.publisher, {});
            key = std::exchange (other.key, {});
            bpm = other.bpm;
            duration = other.duration;
            isLoop = other.isLoop;
            owned = other.owned;
            creditCost = other.creditCost;
            previewUrl = std::exchange (other.previewUrl, {});
            artworkUrl = std::exchange (other.artworkUrl, {});
            downloadUrl = std::exchange (other.downloadUrl, {});
            waveform = std::exchange (other.waveform, {});
            packId = other.packId;
            packSlug = std::exchange (other.packSlug, {});
            isPack = other.isPack;
            sampleCount = other.sampleCount;
            ownedSampleCount = other.ownedSampleCount;
        }
        return *this;
    }

    int64_t id = 0;
    juce::String title;
    juce::String pack;
    juce::String publisher;
    juce::String key;
    double bpm = 0.0;
    double duration = 0.0;
    bool isLoop = false;
    bool owned = false;
    int creditCost = 1;
    juce::URL previewUrl;
    juce::URL artworkUrl;
    juce::URL downloadUrl;
    std::vector<float> waveform;
    int64_t packId = 0;
    juce::String packSlug;
    bool isPack = false;
    int sampleCount = 0;
    int ownedSampleCount = 0;
};

// Everything a catalogue search asks for besides the search term; empty fields restrict nothing.
struct SearchFilters
{
    int page = 1;
    juce::String type;
    juce::String bpmMethod;
    juce::String bpmMin;
    juce::String bpmMax;
    juce::String bpmExact;
    juce::String keyTonic;
    juce::String keyQuality;
    juce::StringArray genres;
    juce::StringArray instruments;
    juce::StringArray labels;
    juce::String orderBy { "-purchases" };
    juce::String packId;
};

struct SearchResponse
{
    bool ok = false;
    int statusCode = 0;
    juce::String error;
    std::vector<Sound> results;
    int count = 0;
};

struct FilterChoice
{
    juce::String id;
    juce::String title;
};

struct FilterOptionsResponse
{
    bool ok = false;
    int statusCode = 0;
    juce::String error;
    std::vector<FilterChoice> types;
    std::vector<FilterChoice> genres;
    std::vector<FilterChoice> instruments;
    std::vector<FilterChoice> labels;
    std::vector<FilterChoice> sorts;
    int bpmMinimum = 40;
    int bpmMaximum = 250;
};

} // namespace tovarine
