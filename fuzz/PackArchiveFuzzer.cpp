// A pack archive as the service sends it, unpacked as a download is.
#include "FuzzCheck.h"
#include "service/PackArchive.h"

#include <cstdint>

namespace
{
// Everything below `folder`, links included, with whether any is a link.
int countEntries (const juce::File& folder, bool& sawLink)
{
    int count = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
    {
        ++count;
        sawLink = sawLink || entry.getFile().isSymbolicLink();
    }

    return count;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace tovarine;

    // One scratch folder for the run: the archive and its destination, nothing else.
    static const auto scratch = []
    {
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("pack-fuzz", {}, false);
        folder.createDirectory();
        return folder;
    }();

    const auto archive = scratch.getChildFile ("pack-1-fuzz.zip");
    const auto destination = scratch.getChildFile ("pack-1-fuzz");
    destination.deleteRecursively();
    FUZZ_CHECK (archive.replaceWithData (data, size)); // no bytes: no file
    const int archiveEntries = size > 0 ? 1 : 0;

    // Small bounds, so a bomb is refused quickly.
    UnpackLimits limits;
    limits.maxTotalBytes = 4 << 20;
    limits.maxEntries = 64;
    limits.ratioFloorBytes = 1 << 20;
    limits.spareDiskBytes = 0;
    const auto result = unpackArchive (archive, destination, limits);

    // The archive stays as it was; nothing lands beside it apart from a whole destination.
    FUZZ_CHECK (archive.getSize() == (juce::int64) size);
    bool sawLink = false;
    const auto entries = countEntries (scratch, sawLink);
    FUZZ_CHECK (! sawLink);

    if (result.ok)
    {
        FUZZ_CHECK (result.folder == destination && destination.isDirectory());
        FUZZ_CHECK (result.filesWritten <= limits.maxEntries && result.bytesWritten <= limits.maxTotalBytes);
        const auto inside = countEntries (destination, sawLink);
        FUZZ_CHECK (entries == inside + archiveEntries + 1); // the archive and the destination
    }
    else
    {
        FUZZ_CHECK (result.error.isNotEmpty());
        FUZZ_CHECK (entries == archiveEntries); // the archive alone: no half-unpacked folder
    }

    return 0;
}
