/*
 * Builds a synthetic marketplace catalogue from a seed, plus the fixed choice lists whose
 * positions the records store as genre, instrument and label numbers. generate adds packs one at a
 * time until there are at least 3000 samples and 80 packs. Each pack contributes 32 or more
 * samples, which take its genre and label; tonal instruments get a key, loops get a tempo and bar
 * count, and the pack keeps a summary of its samples. Sample and pack ids equal their 1-based
 * positions, which sample() and pack() depend on for direct indexing. Waveforms and gains are not
 * filled here.
 */
#include "Catalogue.h"

#include "Random.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace tovarine::sandbox
{

namespace
{
// Indexed by tonic − 1, so the 12 names cover tonics 1 (C) through 12 (B).
const char* const noteNames[] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };

const char* const packAdjectives[] = { "Midnight", "Golden", "Dusty", "Neon", "Velvet", "Analog", "Crystal", "Urban",
                                       "Solar", "Deep", "Raw", "Lunar", "Electric", "Warm", "Frozen", "Hidden" };
const char* const packNouns[] = { "Sessions", "Grooves", "Essentials", "Textures", "Tools", "Stories", "Waves", "Rituals",
                                  "Moods", "Drive", "Signals", "Heat" };
const char* const sampleAdjectives[] = { "Bright", "Dark", "Soft", "Hard", "Lazy", "Punchy", "Wide", "Tight", "Hazy",
                                         "Crisp", "Smooth", "Gritty", "Airy", "Heavy", "Mellow", "Bouncy" };

// Lowercases letters and digits and turns each run of other characters into one hyphen, dropping
// leading and trailing hyphens. For example, "Drum & Bass Vol. 2" becomes "drum-bass-vol-2".
std::string slugify (const std::string& text)
{
    std::string slug;
    for (char c : text)
    {
        if (std::isalnum (static_cast<unsigned char> (c)))
            slug += static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
        else if (! slug.empty() && slug.back() != '-')
            slug += '-';
    }
    while (! slug.empty() && slug.back() == '-')
        slug.pop_back();
    return slug;
}

// Pads only single digits with a zero, so 7 becomes "07" and 123 stays "123".
std::string twoDigits (int n)
{
    return n < 10 ? "0" + std::to_string (n) : std::to_string (n);
}
} // namespace

// The static list is built on the first call; records keep positions in it, so reordering it
// changes what stored genres mean.
const std::vector<Choice>& genres()
{
    static const std::vector<Choice> list {
        { "house", "House" }, { "techno", "Techno" }, { "hip-hop", "Hip Hop" }, { "trap", "Trap" },
        { "drum-and-bass", "Drum & Bass" }, { "dubstep", "Dubstep" }, { "lo-fi", "Lo-Fi" },
        { "afro-house", "Afro House" }, { "pop", "Pop" }, { "rnb", "R&B" }, { "ambient", "Ambient" },
        { "cinematic", "Cinematic" }, { "reggaeton", "Reggaeton" }, { "disco", "Disco" },
    };
    return list;
}

const std::vector<Choice>& instruments()
{
    static const std::vector<Choice> list {
        { "drums", "Drums" }, { "percussion", "Percussion" }, { "fx", "FX" }, { "bass", "Bass" },
        { "synth", "Synth" }, { "piano", "Piano" }, { "keys", "Keys" }, { "guitar", "Guitar" },
        { "strings", "Strings" }, { "brass", "Brass" }, { "vocals", "Vocals" }, { "pads", "Pads" },
        { "leads", "Leads" }, { "bells", "Bells" }, { "plucks", "Plucks" }, { "organ", "Organ" },
    };
    return list;
}

// Depends on the first three entries of instruments() staying in place; reordering that list
// changes which sounds get a key.
bool isTonalInstrument (int instrument)
{
    return instrument >= 3;   // drums, percussion and fx are atonal
}

const std::vector<Choice>& labels()
{
    static const std::vector<Choice> list {
        { "tovarine", "Tovarine" }, { "northbound-audio", "Northbound Audio" }, { "copperline", "Copperline" },
        { "saltmarsh-records", "Saltmarsh Records" }, { "low-orbit", "Low Orbit" }, { "kestrel-sound", "Kestrel Sound" },
        { "paper-lantern", "Paper Lantern" }, { "ironwood", "Ironwood" }, { "blue-heron", "Blue Heron" },
        { "static-garden", "Static Garden" }, { "mossgrove", "Mossgrove" }, { "halfmoon-works", "Halfmoon Works" },
        { "redbrick-loops", "Redbrick Loops" }, { "quartz-lab", "Quartz Lab" }, { "driftwood", "Driftwood" },
        { "amberfield", "Amberfield" }, { "sundial-samples", "Sundial Samples" }, { "wirehouse", "Wirehouse" },
        { "tidewater", "Tidewater" }, { "parallel-lines", "Parallel Lines" }, { "fernway", "Fernway" },
        { "night-ferry", "Night Ferry" },
    };
    return list;
}

const std::vector<Choice>& sampleTypes()
{
    static const std::vector<Choice> list { { "loop", "Loop" }, { "oneshot", "One-shot" } };
    return list;
}

const std::vector<Choice>& sorts()
{
    static const std::vector<Choice> list {
        { "-purchases", "Most purchased" }, { "-created", "Newest" }, { "bpm", "Tempo: slow to fast" },
        { "-bpm", "Tempo: fast to slow" }, { "title", "Name A–Z" },
    };
    return list;
}

// Rounds duration × 44100 to whole frames; a 4 s loop gives 176400.
std::int64_t SampleRecord::frameCount() const
{
    return static_cast<std::int64_t> (std::llround (duration * sampleRate));
}

// Gives "Atonal" for quality 0 or a tonic outside 1 to 12. Any other quality besides 1 reads as
// minor, so tonic 7 with quality 2 gives "F# min".
std::string SampleRecord::keyText() const
{
    if (quality == 0 || tonic < 1 || tonic > 12)
        return "Atonal";
    return std::string (noteNames[tonic - 1]) + (quality == 1 ? " maj" : " min");
}

std::string SampleRecord::previewExtension() const
{
    static const char* const extensions[] = { "mp3", "ogg", "wav" };
    // The extension cycles with the id: id 1 gives ogg, id 2 gives wav and id 3 gives mp3.
    return extensions[id % 3];
}

// Returns nullptr for 0 or any id past the end. Otherwise it returns a pointer into samples, which
// stays valid as long as the catalogue is not changed.
const SampleRecord* Catalogue::sample (std::int64_t id) const
{
    if (id < 1 || id > static_cast<std::int64_t> (samples.size()))
        return nullptr;
    return &samples[static_cast<size_t> (id - 1)];
}

const PackRecord* Catalogue::pack (std::int64_t id) const
{
    if (id < 1 || id > static_cast<std::int64_t> (packs.size()))
        return nullptr;
    return &packs[static_cast<size_t> (id - 1)];
}

Catalogue Catalogue::generate (std::uint64_t seed)
{
    constexpr int minimumSamples = 3000;
    constexpr int minimumPacks = 80;

    Catalogue catalogue;
    Random random (seed);
    std::set<std::string> packTitles;

    // The loop stops only when both minimums hold. 80 packs of at least 32 samples make only 2560,
    // so the sample count usually decides.
    while (catalogue.samples.size() < minimumSamples || catalogue.packs.size() < minimumPacks)
    {
        PackRecord pack;
        pack.id = static_cast<std::int64_t> (catalogue.packs.size()) + 1;
        // Genre and label go round-robin by pack id: pack 15 wraps back to genre 0, and pack 23
        // wraps back to label 0.
        pack.genre = static_cast<int> (pack.id - 1) % static_cast<int> (genres().size());
        pack.label = static_cast<int> (pack.id - 1) % static_cast<int> (labels().size());

        // packTitles holds every title so far. On a collision, a fresh adjective and noun are
        // drawn with " Vol. n" appended, and n grows on each retry until the title is new.
        for (int volume = 1;; ++volume)
        {
            std::string title = std::string (packAdjectives[random.below (std::size (packAdjectives))]) + " "
                                + genres()[static_cast<size_t> (pack.genre)].title + " "
                                + packNouns[random.below (std::size (packNouns))];
            if (volume > 1)
                title += " Vol. " + std::to_string (volume);
            if (packTitles.insert (title).second)
            {
                pack.title = title;
                break;
            }
        }
        pack.slug = slugify (pack.title);
        pack.purchases = static_cast<int> (random.below (5000));
        pack.ageDays = static_cast<int> (random.below (900));

        // Each pack centres on a tempo and a key, like a real producer's pack.
        const int packBpm = 60 + static_cast<int> (random.below (121));
        const int packTonic = 1 + static_cast<int> (random.below (12));
        const int packQuality = 1 + static_cast<int> (random.below (2));
        const int sampleCount = 32 + static_cast<int> (random.below (13));
        std::vector<int> counters (instruments().size(), 0);
        std::set<int> packInstruments;
        double bpmSum = 0;
        int loopCount = 0;

        for (int i = 0; i < sampleCount; ++i)
        {
            SampleRecord s;
            s.id = static_cast<std::int64_t> (catalogue.samples.size()) + 1;
            s.packId = pack.id;
            s.genre = pack.genre;
            s.label = pack.label;
            s.instrument = static_cast<int> (random.below (instruments().size()));
            s.isLoop = random.below (100) < 60;
            s.voiceSeed = random.next();
            s.creditCost = 1 + static_cast<int> (random.below (3));
            s.purchases = static_cast<int> (random.below (2000));
            s.ageDays = pack.ageDays + static_cast<int> (random.below (30));

            // Atonal instruments keep tonic and quality at 0, so keyText returns "Atonal" and the
            // title below leaves the key out.
            if (isTonalInstrument (s.instrument))
            {
                // Most sounds share the pack's key; some wander so every key is represented.
                const bool ownKey = random.below (100) < 35;
                s.tonic = ownKey ? 1 + static_cast<int> (random.below (12)) : packTonic;
                s.quality = ownKey ? 1 + static_cast<int> (random.below (2)) : packQuality;
            }

            if (s.isLoop)
            {
                const int spread = static_cast<int> (random.below (21)) - 10;
                // The spread stays within 10 either side of the pack tempo, clamped to 60–180.
                // When below(100) is under 8, the tempo is redrawn ignoring the pack.
                s.bpm = std::clamp (packBpm + spread, 60, 180);
                if (random.below (100) < 8)
                    s.bpm = 60 + static_cast<int> (random.below (121));
                // One to four bars, kept between about two and eight seconds.
                const double barSeconds = 240.0 / s.bpm;
                // At 120 bpm a bar lasts 2 s, which gives 2 bars, or 4 s. At 60 bpm a bar lasts 4
                // s, which gives 1 bar. At 180 bpm a bar lasts 1.33 s, which gives 4 bars, or 5.33
                // s. Halving those last two gives 2 s and 2.67 s.
                s.bars = barSeconds > 3.0 ? 1 : (barSeconds > 1.6 ? 2 : 4);
                if (s.bars > 1 && random.below (3) == 0)
                    s.bars /= 2;
                s.duration = s.bars * barSeconds;
                bpmSum += s.bpm;
                ++loopCount;
            }
            else
            {
                s.duration = 0.25 + static_cast<double> (random.below (1250)) / 1000.0;
            }

            const auto& instrumentTitle = instruments()[static_cast<size_t> (s.instrument)].title;
            // counters is created fresh for each pack, so numbers restart per instrument in each
            // pack, giving a title such as "Dark Bass Loop F# min 03".
            const int number = ++counters[static_cast<size_t> (s.instrument)];
            s.title = std::string (sampleAdjectives[random.below (std::size (sampleAdjectives))]) + " " + instrumentTitle
                      + (s.isLoop ? " Loop " : " One Shot ");
            if (s.quality != 0)
                s.title += s.keyText() + " ";
            s.title += twoDigits (number);

            packInstruments.insert (s.instrument);
            pack.sampleIds.push_back (s.id);
            if (pack.previewSampleId == 0 && s.isLoop && isTonalInstrument (s.instrument))
                pack.previewSampleId = s.id;
            catalogue.samples.push_back (std::move (s));
        }

        if (pack.previewSampleId == 0)
            pack.previewSampleId = pack.sampleIds.front();
        pack.instruments.assign (packInstruments.begin(), packInstruments.end());
        // Only loops are averaged; a pack of one-shots gets a meanBpm of 0.
        pack.meanBpm = loopCount > 0 ? bpmSum / loopCount : 0.0;
        catalogue.packs.push_back (std::move (pack));
    }
    return catalogue;
}

} // namespace tovarine::sandbox
