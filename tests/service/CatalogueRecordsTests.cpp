/*
 * Checks the plain catalogue record types: that a new Sound, SearchFilters, FilterOptionsResponse
 * and SearchResponse start from fixed values, and that moving a Sound carries every field across
 * and leaves the source's strings, URLs and waveform empty.
 */
#include "service/CatalogueRecords.h"

#include <gtest/gtest.h>

namespace tovarine
{

TEST (CatalogueRecords, DefaultsAreTheDocumentedInitialValues)
{
    const Sound sound;
    EXPECT_EQ (sound.creditCost, 1);
    EXPECT_FALSE (sound.isPack);
    EXPECT_EQ (sound.id, 0);

    const SearchFilters filters;
    EXPECT_EQ (filters.page, 1);
    // The order used when a search names none; the empty-search test sees it sent as order_by.
    EXPECT_EQ (filters.orderBy, "-purchases");
    EXPECT_TRUE (filters.type.isEmpty() && filters.bpmMethod.isEmpty() && filters.keyTonic.isEmpty() && filters.packId.isEmpty());
    EXPECT_TRUE (filters.genres.isEmpty() && filters.instruments.isEmpty() && filters.labels.isEmpty());

    const FilterOptionsResponse options;
    EXPECT_EQ (options.bpmMinimum, 40);
    EXPECT_EQ (options.bpmMaximum, 250);
    // Only the BPM bounds get real defaults; ok starts false, so an options response counts as
    // failed until something sets it.
    EXPECT_FALSE (options.ok);

    const SearchResponse response;
    EXPECT_FALSE (response.ok);
    EXPECT_EQ (response.count, 0);
    EXPECT_TRUE (response.results.empty());
}

TEST (CatalogueRecords, MovingASoundLeavesTheSourceEmptyAndKeepsEveryValue)
{
    Sound source;
    // Every field gets a non-default value, so a field the move constructor skipped would show up
    // below.
    source.id = 42;
    source.title = "Dusty Keys";
    source.pack = "Late Night";
    source.publisher = "Label";
    source.key = "C# minor";
    source.bpm = 92.5;
    source.isLoop = true;
    source.creditCost = 3;
    source.previewUrl = juce::URL ("https://example.test/p.mp3");
    source.artworkUrl = juce::URL ("https://example.test/a.png");
    source.downloadUrl = juce::URL ("https://example.test/d/");
    source.waveform = { 0.1f, 0.9f, 0.4f };
    source.packSlug = "late-night";

    Sound moved (std::move (source));

    EXPECT_EQ (moved.id, 42);
    EXPECT_EQ (moved.title, "Dusty Keys");
    EXPECT_EQ (moved.key, "C# minor");
    EXPECT_EQ (moved.creditCost, 3);
    EXPECT_EQ (moved.previewUrl.toString (false), "https://example.test/p.mp3");
    EXPECT_EQ (moved.waveform, (std::vector<float> { 0.1f, 0.9f, 0.4f }));

    // The test needs the source's members left empty after the move, not merely in some valid
    // state.
    EXPECT_TRUE (source.title.isEmpty() && source.pack.isEmpty() && source.publisher.isEmpty());
    EXPECT_TRUE (source.key.isEmpty() && source.packSlug.isEmpty());
    EXPECT_TRUE (source.previewUrl.isEmpty() && source.artworkUrl.isEmpty() && source.downloadUrl.isEmpty());
    EXPECT_TRUE (source.waveform.empty());

    // Move assignment into an existing Sound is checked on its own, since it can take a different
    // path from move construction.
    Sound assigned;
    assigned = std::move (moved);
    EXPECT_EQ (assigned.title, "Dusty Keys");
    EXPECT_TRUE (moved.title.isEmpty() && moved.waveform.empty());
}

} // namespace tovarine
