#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tovarine
{

// What an archive may hold before it is refused unread. The archive comes from the
// network, so its directory is checked whole before anything is written, and the data is
// counted as it is inflated, since a directory can lie about sizes.
struct UnpackLimits
{
    juce::int64 maxTotalBytes = juce::int64 (8) << 30; // all entries together, unpacked
    int maxEntries = 20000;
    // Unpacked bytes against the archive's own size, beyond ratioFloorBytes: audio barely
    // compresses, so only a bomb comes near it.
    double maxExpansion = 100.0;
    juce::int64 ratioFloorBytes = juce::int64 (256) << 20;
    int maxDepth = 12;            // folders within folders
    juce::int64 spareDiskBytes = juce::int64 (64) << 20; // left free on the volume afterwards
};

struct UnpackResult
{
    bool ok = false;
    juce::String error;   // for the status line when not ok
    juce::File folder;    // the unpacked folder when ok
    int filesWritten = 0;
    juce::int64 bytesWritten = 0;
};

// Unpacks a zip archive into `destination`, a folder of its own, whole or not at all:
// everything goes into a hidden staging folder beside it, each file through a hidden
// partial name, and the staging folder takes the destination's name only when every
// entry arrived intact (an earlier unpacking there is then replaced). No entry lands
// outside: absolute names, "..", links and other special entries refuse the archive, as
// does anything beyond `limits`; names are made legal file names one folder at a time,
// hidden entries (".DS_Store", "__MACOSX") are left out, and names that meet (in any
// letter case) are told apart with " (2)", " (3)" before the extension. When every file
// sits in one top-level folder, that folder's contents land directly in `destination`.
// Stops, leaving nothing, when shouldStop answers true between blocks. Worker threads.
UnpackResult unpackArchive (const juce::File& archive,
                            const juce::File& destination,
                            const UnpackLimits& limits = {},
                            const std::function<void (double)>& onProgress = {},
                            const std::function<bool()>& shouldStop = {});

// Staging folders that an unpacking cut short (a crash, a killed host) left beside
// `destinationParent` are removed once nothing inside them, at any depth, has changed for
// longer than maxIdleMs. Worker threads.
void removeStaleUnpacking (const juce::File& destinationParent, juce::int64 maxIdleMs);

} // namespace tovarine
