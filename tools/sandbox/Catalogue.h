#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tovarine::sandbox
{

constexpr int waveformPoints = 400;
constexpr int sampleRate = 44100;

struct Choice
{
    std::string id;
    std::string title;
};

struct SampleRecord
{
    std::int64_t id = 0;
    std::string title;
    std::int64_t packId = 0;
    bool isLoop = false;
    int genre = 0;         // index into genres()
    int instrument = 0;    // index into instruments()
    int label = 0;         // index into labels()
    int tonic = 0;         // 1 = C ... 12 = B; 0 for atonal sounds
    int quality = 0;       // 1 major, 2 minor, 0 atonal
    int bpm = 0;           // 0 for one-shots
    int bars = 0;          // loops only
    double duration = 0;   // seconds
    int creditCost = 1;
    int purchases = 0;
    int ageDays = 0;       // smaller is newer
    std::uint64_t voiceSeed = 0;
    float gain = 1.0f;     // normalisation applied when rendering
    std::vector<float> waveform;

    std::int64_t frameCount() const;
    std::string keyText() const;
    std::string previewExtension() const;  // "mp3", "ogg" or "wav"
};

struct PackRecord
{
    std::int64_t id = 0;
    std::string title;
    std::string slug;
    int genre = 0;
    int label = 0;
    int purchases = 0;
    int ageDays = 0;
    std::vector<std::int64_t> sampleIds;   // in catalogue order
    std::int64_t previewSampleId = 0;
    std::vector<int> instruments;          // distinct instrument indices of its samples
    double meanBpm = 0;
};

const std::vector<Choice>& genres();
const std::vector<Choice>& instruments();
const std::vector<Choice>& labels();
const std::vector<Choice>& sampleTypes();
const std::vector<Choice>& sorts();
bool isTonalInstrument (int instrument);

// The whole catalogue, immutable once built or loaded; shared read-only by every request thread.
struct Catalogue
{
    std::vector<PackRecord> packs;       // ordered by id, ids start at 1
    std::vector<SampleRecord> samples;   // ordered by id, ids start at 1

    const SampleRecord* sample (std::int64_t id) const;
    const PackRecord* pack (std::int64_t id) const;

    // Deterministic: the same seed always yields the same records. Waveforms and gains are left empty.
    static Catalogue generate (std::uint64_t seed);
};

} // namespace tovarine::sandbox
