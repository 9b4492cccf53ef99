// Unpacking a pack's archive: everything lands in its own folder or nothing does.
#include "service/PackArchive.h"

#include "ZipFixtures.h"

#include <gtest/gtest.h>

#include <functional>

#ifdef _WIN32
 #include <windows.h>
#endif

namespace tovarine
{
namespace
{

using test::ZipMember;

// Files and folders alike: the framework sets a folder's time on Linux only (Windows opens folders
// only with backup semantics).
bool setModificationTime (const juce::File& item, juce::Time time)
{
#ifdef _WIN32
    // Opens with FILE_WRITE_ATTRIBUTES only, which is all SetFileTime needs.
    // FILE_FLAG_BACKUP_SEMANTICS lets the same call open a folder as well as a file. The wide
    // share flags let it open an item that another handle still holds.
    const auto handle = CreateFileW (item.getFullPathName().toWideCharPointer(), FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A missing item or a refused open gives false, so the caller's EXPECT_TRUE reports which item
    // could not be back-dated.
    if (handle == INVALID_HANDLE_VALUE)
        return false;

    // 100-nanosecond steps since 1601.
    const auto ticks = (ULONGLONG) (time.toMilliseconds() + 11644473600000LL) * 10000ULL;
    // FILETIME holds the 64-bit tick count as two DWORDs: the low 32 bits first, then the high 32
    // bits.
    FILETIME written { (DWORD) ticks, (DWORD) (ticks >> 32) };
    // Only the last-write time is passed. Creation and access times are null and so stay as they
    // were.
    const bool set = SetFileTime (handle, nullptr, nullptr, &written) != FALSE;
    // The handle is closed on both outcomes before the result of SetFileTime is returned.
    CloseHandle (handle);
    return set;
#else
    // Off Windows the framework call sets folder times too, so one call covers both kinds of item.
    return item.setLastModificationTime (time);
#endif
}

// Each test gets a fresh tree: root holds downloads, and downloads holds the archive and, beside
// it, the pack's folder named after the archive without ".zip".
class PackArchiveTest : public ::testing::Test
{
protected:
    // Only a unique path is reserved here; nothing creates a file at it. TearDown removes
    // everything under it.
    juce::TemporaryFile scratchFolder;
    // Fields initialise in declaration order, so root must come after scratchFolder and every
    // later path after root.
    juce::File root = scratchFolder.getFile();
    // The download folder stand-in, inside a folder that must stay untouched.
    juce::File downloads = root.getChildFile ("downloads");
    juce::File archive = downloads.getChildFile ("pack-4-deep.zip");
    juce::File destination = downloads.getChildFile ("pack-4-deep");

    // Only downloads is created. The destination stays absent until a test or an unpacking makes
    // it, so a test can see whether unpacking created it.
    void SetUp() override { ASSERT_TRUE (downloads.createDirectory().wasOk()); }
    void TearDown() override { root.deleteRecursively(); }

    // Every file under the scratch folder apart from the archive, as paths below it.
    juce::StringArray filesLeft() const
    {
        juce::StringArray paths;

        // The walk is recursive and includes hidden entries, so dot-named staging folders and
        // partial files show up. The archive and downloads are skipped because every case expects
        // them. Separators become '/' so the expectations read the same on Windows.
        for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
            if (entry.getFile() != archive && entry.getFile() != downloads)
                paths.add (entry.getFile().getRelativePathFrom (root).replaceCharacter (juce::File::getSeparatorChar(), '/'));

        // The sort is case-sensitive, so upper-case letters come first. For example "KICK (3).wav"
        // sorts before "Kick (4).wav", which sorts before "kick (2).wav", and expected lists are
        // written in that order.
        paths.sort (false);
        return paths;
    }

    // Only files are listed, relative to the destination, so a folder left empty never shows and
    // the list is exactly what was unpacked.
    juce::StringArray unpackedFiles() const
    {
        juce::StringArray paths;

        for (const auto& entry : juce::RangedDirectoryIterator (destination, true, "*", juce::File::findFiles))
            paths.add (entry.getFile().getRelativePathFrom (destination).replaceCharacter (juce::File::getSeparatorChar(), '/'));

        paths.sort (false);
        return paths;
    }
};

bool holds (const juce::File& file, const std::string& data)
{
    // Compares the whole file byte for byte, so a wrong length fails as well as a wrong byte.
    return test::bytesOf (file) == juce::MemoryBlock (data.data(), data.size());
}

// Gives deterministic test data that differs by seed. At i = 0, seed 1 gives 13 and seed 2 gives
// 26. The i >> 5 term shifts the pattern every 32 bytes.
std::string tone (size_t bytes, int seed)
{
    std::string data (bytes, '\0');

    for (size_t i = 0; i < bytes; ++i)
        data[i] = (char) ((i * 7 + (size_t) seed * 13 + (i >> 5)) & 0xff);

    return data;
}

TEST_F (PackArchiveTest, APackLandsWholeInItsOwnFolder)
{
    const auto kick = tone (70000, 1), hat = tone (3000, 2);
    // The members mix a bare folder entry, files at two depths, a name with '?', and two hidden
    // entries ("__MACOSX/..." and ".DS_Store") that must not be written.
    ASSERT_TRUE (test::writeZip (archive, { { "deep/", "" },
                                            { "deep/Warm Kick 01.wav", kick, true },
                                            { "deep/Hats/Open Hat 02.wav", hat, false },
                                            { "deep/What? F# Now.wav", "x" },
                                            { "__MACOSX/deep/._Warm Kick 01.wav", "resource fork" },
                                            { "deep/.DS_Store", "finder" } }));

    // Starts below any real progress, so the check below proves the callback ran and that its last
    // call reported 1.0.
    double lastProgress = -1.0;
    // Empty braces give the default limits.
    const auto result = unpackArchive (archive, destination, {}, [&] (double p) { lastProgress = p; });

    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_EQ (result.folder, destination);
    // Only three of the six entries are written: the folder entry and both hidden entries are left
    // out. The byte total is 70000 + 3000 + 1 = 73001.
    EXPECT_EQ (result.filesWritten, 3);
    EXPECT_EQ (result.bytesWritten, (juce::int64) (kick.size() + hat.size() + 1));
    EXPECT_DOUBLE_EQ (lastProgress, 1.0);
    // The one folder every file sat in is the pack's own; the sharp of a key stays.
    EXPECT_EQ (unpackedFiles(), juce::StringArray ({ "Hats/Open Hat 02.wav", "Warm Kick 01.wav", "What F# Now.wav" }));
    EXPECT_TRUE (holds (destination.getChildFile ("Warm Kick 01.wav"), kick));
    EXPECT_TRUE (holds (destination.getChildFile ("Hats/Open Hat 02.wav"), hat));
    EXPECT_TRUE (archive.existsAsFile()) << "the archive stays where it was";
    EXPECT_EQ (downloads.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false).size(), 2)
        << "only the archive and its folder; no staging or partial names: " << filesLeft().joinIntoString (", ");
    // Counted again with hidden items included, so a dot-named staging folder left behind would
    // make this 3.
    EXPECT_EQ (downloads.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 2);
}

TEST_F (PackArchiveTest, NamesThatMeetOnDiskAreAllKept)
{
    // On a case-insensitive disk the three Kick spellings meet, "Kick?.wav" becomes "Kick.wav"
    // once made legal, and the file "Snare" meets the folder "snare".
    ASSERT_TRUE (test::writeZip (archive, { { "deep/Kick.wav", "first" },
                                            { "deep/kick.wav", "second" },
                                            { "deep/KICK.wav", "third" },
                                            { "deep/Kick?.wav", "fourth, made legal" },
                                            { "deep/Snare", "a file where a folder goes" },
                                            { "deep/snare/Rim.wav", "rim" } }));

    const auto result = unpackArchive (archive, destination);

    ASSERT_TRUE (result.ok) << result.error;
    // Each name that meets an earlier one takes the next " (n)" in entry order: kick gets 2, KICK
    // 3, the legalised Kick? 4. The file Snare becomes "Snare (2)" while the folder keeps "snare".
    // The expected list is the same on every platform.
    EXPECT_EQ (unpackedFiles(), juce::StringArray ({ "KICK (3).wav", "Kick (4).wav", "Kick.wav",
                                                     "Snare (2)", "kick (2).wav", "snare/Rim.wav" }));
    // The contents show each suffix went to the entry at that place in the archive's order.
    EXPECT_EQ (destination.getChildFile ("Kick.wav").loadFileAsString(), "first");
    EXPECT_EQ (destination.getChildFile ("kick (2).wav").loadFileAsString(), "second");
    EXPECT_EQ (destination.getChildFile ("KICK (3).wav").loadFileAsString(), "third");
    EXPECT_EQ (destination.getChildFile ("Kick (4).wav").loadFileAsString(), "fourth, made legal");
}

// Only a folder that holds every file is taken away; hidden entries have no say.
TEST_F (PackArchiveTest, OnlyAFolderHoldingEveryFileIsUnpackedIntoThePacksOwn)
{
    // In each case a top folder is stripped only if every visible file sits in it. The "__MACOSX"
    // entry, the letter case of the folder name, and a folder inside the single top folder do not
    // change that.
    const struct
    {
        const char* what;
        std::vector<ZipMember> members;
        juce::StringArray expected;
    } cases[] = {
        { "one folder", { { "Urban/a.wav", "a" }, { "Urban/Sub/b.wav", "b" }, { "__MACOSX/Urban/._a.wav", "fork" } },
          { "Sub/b.wav", "a.wav" } },
        { "in any letter case", { { "Urban/a.wav", "a" }, { "urban/b.wav", "b" } }, { "a.wav", "b.wav" } },
        { "one folder in another", { { "Urban/Drums/a.wav", "a" } }, { "Drums/a.wav" } },
        { "two folders", { { "Urban/a.wav", "a" }, { "Extra/b.wav", "b" } }, { "Extra/b.wav", "Urban/a.wav" } },
        { "a file beside the folder", { { "Urban/a.wav", "a" }, { "Read me.txt", "r" } }, { "Read me.txt", "Urban/a.wav" } },
        { "no folder", { { "a.wav", "a" }, { "b.wav", "b" } }, { "a.wav", "b.wav" } },
    };

    // writeZip overwrites the archive on each round. Deleting the destination afterwards makes
    // each case unpack into a folder that does not yet exist.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (test::writeZip (archive, c.members));
        const auto result = unpackArchive (archive, destination);
        ASSERT_TRUE (result.ok) << result.error;
        EXPECT_EQ (unpackedFiles(), c.expected);
        destination.deleteRecursively();
    }
}

TEST_F (PackArchiveTest, HostileArchivesAreRefusedAndLeaveNothing)
{
    // 8 << 20 is 8388608 bytes of zeros, which the error message shows as "8.0 MB".
    const auto zeros = std::string (8 << 20, '\0');

    struct Case
    {
        const char* what;
        std::vector<ZipMember> members;
        std::function<bool()> damage;  // applied after writing; true when applied
        UnpackLimits limits;
        const char* reason;
    };

    // The tight limits are 1 << 20 = 1048576 bytes in total, 8 entries and depth 3, with the ratio
    // floor at 1 MiB. "bomb by total" writes 2 × 600000 = 1200000 bytes, over the total, and "too
    // many entries" has 9.
    UnpackLimits small;
    small.maxTotalBytes = 1 << 20;
    small.maxEntries = 8;
    small.maxDepth = 3;
    small.ratioFloorBytes = 1 << 20;

    // Cases that need no damage return true, so the ASSERT on damage() passes for them.
    const auto unchanged = [] { return true; };
    // Each mode ORs a file-type value from the fixtures with permission bits. It is stored on the
    // entry so the unpacker sees a link, a FIFO or a character device.
    const auto lnk = test::unixLinkMode | 0777, fifo = test::unixFifoMode | 0644, chr = test::unixCharDeviceMode | 0644;

    // "size that lies" patches silence.wav's 4-byte size field to 1000 in both headers while
    // 200000 bytes decompress. "unknown method" patches the 2-byte method field. "truncated" keeps
    // only the first half of the file. "damaged data" overwrites 16 stored bytes of b.wav with
    // 'Z'.
    const std::vector<Case> cases {
        { "parent folder", { { "deep/ok.wav", "fine" }, { "../escape.wav", "out" } }, unchanged, {}, "leads outside" },
        { "parent inside a path", { { "deep/../../escape.wav", "out" } }, unchanged, {}, "leads outside" },
        { "backslashes", { { "deep\\..\\..\\escape.wav", "out" } }, unchanged, {}, "leads outside" },
        { "absolute", { { "/tmp/escape.wav", "out" } }, unchanged, {}, "leads outside" },
        { "drive", { { "C:/escape.wav", "out" } }, unchanged, {}, "leads outside" },
        { "dots made legal", { { "deep/.:./.:./escape.wav", "out" } }, unchanged, {}, "leads outside" },
        { "link", { { "deep/link", "/etc", false, lnk } }, unchanged, {}, "holds a link" },
        { "file through a link", { { "deep/link", "/tmp", false, lnk }, { "deep/link/escape.wav", "out" } }, unchanged, {}, "holds a link" },
        { "fifo", { { "deep/pipe", "", false, fifo } }, unchanged, {}, "special file" },
        { "device", { { "deep/tty", "", false, chr } }, unchanged, {}, "special file" },
        { "bomb by ratio", { { "deep/silence.wav", zeros } }, unchanged, [&] { auto l = UnpackLimits(); l.ratioFloorBytes = 1 << 20; return l; }(), "would unpack to 8.0 MB" },
        { "bomb by total", { { "deep/a.wav", tone (600000, 1), false }, { "deep/b.wav", tone (600000, 2), false } }, unchanged, small, "more than 1.0 MB" },
        { "size that lies", { { "deep/a.wav", "", true }, { "deep/silence.wav", zeros.substr (0, 200000) } },
          [this] { return test::patchEntryField (archive, "deep/silence.wav", test::localSizeOffset, test::centralSizeOffset, 1000, 4); },
          {}, "an entry" },
        { "too many entries", [] { std::vector<ZipMember> m; for (int i = 0; i < 9; ++i) m.push_back ({ "deep/" + std::to_string (i) + ".wav", "x" }); return m; }(),
          unchanged, small, "more than 8 entries" },
        { "too deep", { { "a/b/c/d/e.wav", "x" } }, unchanged, small, "nest too deeply" },
        { "unknown method", { { "deep/a.wav", "data data data" } },
          [this] { return test::patchEntryField (archive, "deep/a.wav", test::localMethodOffset, test::centralMethodOffset, 12, 2); },
          {}, "compressed in a way" },
        { "truncated", { { "deep/a.wav", tone (50000, 3) }, { "deep/b.wav", tone (50000, 4) } },
          [this] { const auto b = test::bytesOf (archive); return archive.replaceWithData (b.getData(), b.getSize() / 2); },
          {}, "damaged or not a zip" },
        { "damaged data", { { "deep/a.wav", tone (50000, 3), false }, { "deep/b.wav", tone (50000, 4), false } },
          [this] { return test::replaceBytes (archive, tone (50000, 4).substr (30000, 16), std::string (16, 'Z')); },
          {}, "damaged (" },
        { "one name twice", { { "deep/Kick.wav", "first" }, { "deep/Kicx.wav", "second" } },
          // libzip will not write one name twice; the directory and the local header are patched instead.
          [this] { return test::replaceBytes (archive, "deep/Kicx.wav", "deep/Kick.wav"); },
          {}, "damaged or not a zip" },
        { "not a zip", { { "deep/a.wav", "x" } }, [this] { return archive.replaceWithText ("RIFF....WAVE not a zip at all"); }, {}, "damaged or not a zip" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (test::writeZip (archive, c.members));
        ASSERT_TRUE (c.damage());

        // An earlier unpacking of the pack stays as it was when a new one is refused.
        ASSERT_TRUE (destination.getChildFile ("deep/old.wav").create().wasOk());
        // Stands for an earlier unpacking of the pack, which a refused new one must leave in place
        // with its contents.
        ASSERT_TRUE (destination.getChildFile ("deep/old.wav").replaceWithText ("earlier"));

        const auto result = unpackArchive (archive, destination, c.limits);

        EXPECT_FALSE (result.ok);
        EXPECT_TRUE (result.error.contains (c.reason)) << result.error;
        // Only the earlier folder and its file may remain: no staging folder, no partial file, and
        // nothing from the refused archive.
        EXPECT_EQ (filesLeft(), juce::StringArray ({ "downloads/pack-4-deep", "downloads/pack-4-deep/deep", "downloads/pack-4-deep/deep/old.wav" }))
            << filesLeft().joinIntoString (", ");
        EXPECT_EQ (destination.getChildFile ("deep/old.wav").loadFileAsString(), "earlier");
        // Several cases aim at this absolute path outside the scratch tree, so it is checked
        // directly.
        EXPECT_FALSE (juce::File ("/tmp/escape.wav").exists());
        destination.deleteRecursively();
        // Both are removed so the next case starts from writeZip and its own earlier folder.
        archive.deleteFile();
    }
}

TEST_F (PackArchiveTest, ARepeatReplacesTheEarlierFolderAndAStopLeavesIt)
{
    ASSERT_TRUE (test::writeZip (archive, { { "deep/One.wav", "one" } }));
    // The first unpacking leaves One.wav as the pack's folder.
    ASSERT_TRUE (unpackArchive (archive, destination).ok);

    ASSERT_TRUE (test::writeZip (archive, { { "deep/Two.wav", tone (300000, 5), false } }));
    int blocks = 0;
    // The stop callback returns true on its third call, so unpacking of the 300000-byte entry
    // stops partway.
    const auto stopped = unpackArchive (archive, destination, {}, {}, [&] { return ++blocks > 2; });

    EXPECT_FALSE (stopped.ok);
    EXPECT_EQ (unpackedFiles(), juce::StringArray ({ "One.wav" })) << "a stopped unpacking changes nothing";
    // The two items are the destination folder and One.wav, so no staging folder survives the
    // stop.
    EXPECT_EQ (filesLeft().size(), 2) << filesLeft().joinIntoString (", ");

    // A full unpacking replaces the whole folder, so One.wav is gone rather than kept beside
    // Two.wav.
    const auto again = unpackArchive (archive, destination);
    ASSERT_TRUE (again.ok) << again.error;
    EXPECT_EQ (unpackedFiles(), juce::StringArray ({ "Two.wav" }));
    // The hidden items count here too, so no ".replaced" folder of the old contents is left.
    EXPECT_EQ (downloads.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 2);
}

// Staging is stale only when nothing in it, at any depth, changed for a while: writing a
// file deep inside leaves the staging folder's own time as it was.
TEST_F (PackArchiveTest, StaleStagingIsClearedAndStagingStillWrittenKept)
{
    // An hour back is well past the 15-minute age passed to removeStaleUnpacking below.
    const auto hourAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    // The file is created first, which updates each folder's time. Every level is then back-dated
    // so the whole staging tree looks an hour old.
    const auto makeStaging = [&] (const char* name)
    {
        const auto staging = downloads.getChildFile (name);
        EXPECT_TRUE (staging.getChildFile ("deep/er/a.wav").create().wasOk());

        for (const auto& item : { staging.getChildFile ("deep/er/a.wav"), staging.getChildFile ("deep/er"),
                                  staging.getChildFile ("deep"), staging })
            EXPECT_TRUE (setModificationTime (item, hourAgo));

        return staging;
    };

    const auto stale = makeStaging (".pack-4-deep.0123.unpacking");
    const auto replaced = makeStaging (".pack-4-deep.0123.replaced");
    const auto deepFileWritten = makeStaging (".pack-5-other.4567.unpacking");
    const auto deepFolderMade = makeStaging (".pack-6-more.89ab.unpacking");
    const auto fresh = downloads.getChildFile (".pack-7-new.cdef.unpacking");
    ASSERT_TRUE (fresh.getChildFile ("b.wav").create().wasOk());
    // Appending changes only the file's time. Its folders keep their hour-old times, so staleness
    // must look at every depth.
    ASSERT_TRUE (deepFileWritten.getChildFile ("deep/er/a.wav").appendText ("more"));
    // A new folder deep inside changes only deep/er's time, not the time of the staging folder
    // itself.
    ASSERT_TRUE (deepFolderMade.getChildFile ("deep/er/new").createDirectory().wasOk());

    // 15 * 60 * 1000 = 900000 ms, so anything touched within the last 15 minutes is kept.
    removeStaleUnpacking (downloads, 15 * 60 * 1000);

    EXPECT_FALSE (stale.exists());
    // Names ending ".replaced" are cleared like ".unpacking" ones when stale.
    EXPECT_FALSE (replaced.exists());
    EXPECT_TRUE (deepFileWritten.getChildFile ("deep/er/a.wav").exists());
    EXPECT_TRUE (deepFolderMade.getChildFile ("deep/er/new").exists());
    // It was never back-dated, so it is recent and kept.
    EXPECT_TRUE (fresh.exists());
}

} // namespace
} // namespace tovarine
