/*
 * Tests how the API client places, names and finds downloads in the user's download folder. It
 * covers how titles from the service become file names and how a sample's own file is looked up.
 * It also covers a pack's archive and a file inside an unpacked pack. Partial files, under both
 * the current and the older naming, must never be found, and stale ones must be pruned. Renders
 * made at a tempo and transposition are named for those settings and kept apart from originals.
 * Each case runs in a temporary HOME, so lookups see only the files it writes. Most files get
 * non-empty contents because empty files are expected to be passed over.
 */
#include "service/ApiClient.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace tovarine
{
namespace
{

TEST (DownloadFolder, IsTovarineSoundsInTheUsersDownloads)
{
    test::ScopedTemporaryHome home;
    // The folder is a fixed subfolder of Downloads under HOME, so it moves with the temporary
    // home.
    EXPECT_EQ (ApiClient::downloadFolder(), home.getHome().getChildFile ("Downloads").getChildFile ("Tovarine Sounds"));
}

TEST (DownloadFolder, NamesForDiskKeepTheSharpOfAKey)
{
    // legal is the expected name with the key's sharp kept. Characters such as : / @ % " ; < > * ^
    // | ? and control characters are dropped without leaving a space. For example, "Pad: A/B @
    // 100%" becomes "Pad AB  100" with two spaces, because the spaces on each side of the '@' both
    // remain.
    const struct
    {
        const char* given;
        const char* legal;
        const char* withoutSharps; // as earlier releases named it
    } cases[] = {
        { "Crisp Bells Loop F# maj 02.wav", "Crisp Bells Loop F# maj 02.wav", "Crisp Bells Loop F maj 02.wav" },
        { "Gritty Vocals Loop C# min 02", "Gritty Vocals Loop C# min 02", "Gritty Vocals Loop C min 02" },
        { "pack-1-f#-sessions.zip", "pack-1-f#-sessions.zip", "pack-1-f-sessions.zip" },
        { "Pad: A/B @ 100%, \"wide\"; <1>*^|?.wav", "Pad AB  100 wide 1.wav", "Pad AB  100 wide 1.wav" },
        { "tab\tand\nbreak.wav", "tabandbreak.wav", "tabandbreak.wav" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (legalNameForDisk (c.given), c.legal) << c.given;
        EXPECT_EQ (legalNameWithoutSharps (c.given), c.withoutSharps) << c.given;
    }
}

TEST (DownloadFolder, FindsOnlyARealAudioFileOfThatSample)
{
    test::ScopedTemporaryHome home;
    // No folder yet yields a default File, not an error.
    EXPECT_EQ (ApiClient::localSampleFile (12), juce::File()) << "a missing folder is no failure";

    const auto folder = ApiClient::downloadFolder();
    ASSERT_TRUE (folder.createDirectory());

    // An empty contents string creates a zero-byte file. Any other string writes that text.
    auto write = [&folder] (const char* name, const char* contents)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (contents[0] == 0 ? file.create().wasOk() : file.replaceWithText (contents));
        return file;
    };

    // Found by id, whatever the name: a release that dropped the sharp saved this one.
    const auto leftover = write ("31-Crisp Bells Loop F maj 02.wav", "RIFF");
    // The lookup keys on the "31-" id prefix alone, so the title part of the name does not need to
    // match.
    EXPECT_EQ (ApiClient::localSampleFile (31), leftover);

    write ("12-empty.wav", "");
    write ("12-notes.txt", "text");
    folder.getChildFile ("12-folder.wav").createDirectory();
    write ("pack-12-archive.wav", "pack");
    write ("x12-kick.wav", "other");
    // Each decoy fails one rule: zero length, a non-audio extension, a directory, a "pack-"
    // prefix, or an id that does not start the name. None of them may be taken for sample 12.
    EXPECT_EQ (ApiClient::localSampleFile (12), juce::File());

    const auto twelve = write ("12-kick.WAV", "RIFF");
    // The extension match ignores letter case, so ".WAV" counts as audio.
    EXPECT_EQ (ApiClient::localSampleFile (12), twelve);
    // The id must be followed directly by the dash. "12-kick" therefore does not match id 1.
    EXPECT_EQ (ApiClient::localSampleFile (1), juce::File()) << "sample 12's file is not sample 1's";

    const auto one = write ("1-snare.aiff", "FORM");
    EXPECT_EQ (ApiClient::localSampleFile (1), one);

    // Each extension is accepted in turn. Every file is deleted before the next one is written, so
    // it is the only candidate for id 7 when checked.
    for (const auto* extension : { "aif", "flac", "mp3", "ogg" })
    {
        const auto file = write (("7-sound." + juce::String (extension)).toRawUTF8(), "data");
        EXPECT_EQ (ApiClient::localSampleFile (7), file);
        file.deleteFile();
    }
}

// A pack's archive is found only when whole. A hidden partial file, an empty archive and a longer
// id that begins with 41 are all passed over.
TEST (DownloadFolder, FindsAPacksArchiveButNoPartialFile)
{
    test::ScopedTemporaryHome home;
    EXPECT_EQ (ApiClient::localPackFile (41), juce::File());

    const auto folder = ApiClient::downloadFolder();
    ASSERT_TRUE (folder.createDirectory());
    const auto target = ApiClient::packTargetFile (41, "deep-pack.zip");
    const auto partial = ApiClient::partialFileFor (target);

    EXPECT_EQ (partial.getParentDirectory(), folder);
    EXPECT_TRUE (partial.getFileName().startsWithChar ('.'));
    // Each call must return a new partial name, so two transfers of the same target never write
    // into one file.
    EXPECT_NE (partial, ApiClient::partialFileFor (target)) << "each transfer writes a name of its own";

    ASSERT_TRUE (partial.replaceWithText ("PK half"));
    ASSERT_TRUE (folder.getChildFile ("pack-41-empty.zip").create().wasOk());
    ASSERT_TRUE (folder.getChildFile ("pack-411-other.zip").replaceWithText ("PK"));
    EXPECT_EQ (ApiClient::localPackFile (41), juce::File());

    ASSERT_TRUE (target.replaceWithText ("PK whole"));
    EXPECT_EQ (ApiClient::localPackFile (41), target);
}

TEST (DownloadFolder, APacksSamplesAreFoundInItsUnpackedFolderByTitle)
{
    test::ScopedTemporaryHome home;
    EXPECT_EQ (ApiClient::localPackSampleFile (4, "Warm Kick 01"), juce::File()) << "a missing folder is no failure";

    const auto archive = ApiClient::packTargetFile (4, "deep-tools.zip");
    // The unpacked folder is the archive name without its extension. For example,
    // "pack-4-deep-tools.zip" becomes "pack-4-deep-tools".
    const auto folder = ApiClient::unpackedFolderFor (archive);
    EXPECT_EQ (folder, ApiClient::downloadFolder().getChildFile ("pack-4-deep-tools"));
    // With no extension to strip, the archive and folder names would be equal. A " unpacked"
    // suffix is therefore appended, giving "pack-4-deep unpacked".
    EXPECT_EQ (ApiClient::unpackedFolderFor (ApiClient::packTargetFile (4, "deep")).getFileName(), "pack-4-deep unpacked");

    // create makes any missing parent folders, so nested paths such as "Drums/What Now.WAV" can be
    // written in one step.
    const auto put = [&folder] (const char* path)
    {
        const auto file = folder.getChildFile (path);
        EXPECT_TRUE (file.create().wasOk() && file.replaceWithText ("RIFF"));
        return file;
    };

    const auto kick = put ("deep-tools/Warm Kick 01.wav");
    const auto odd = put ("deep-tools/Drums/What Now.WAV");
    put ("deep-tools/Snare.wav");
    put ("deep-tools/Snare (2).wav");
    put ("deep-tools/Hat.wav");
    put ("deep-tools/More/hat.flac");
    put ("deep-tools/Notes.txt");
    put ("deep-tools/.Clap.wav.1234.part");
    // Emptied after it is written, so only the zero-length rule keeps it from being found.
    put ("deep-tools/Silent.wav").replaceWithText ("");
    const auto sharp = put ("deep-tools/Keys/Crisp Bells Loop F# maj 02.wav");
    const auto natural = put ("deep-tools/Keys/Crisp Bells Loop F maj 02.wav");
    const auto leftover = put ("deep-tools/Gritty Vocals Loop C min 02.wav");
    // A different pack's folder and a hidden ".unpacking" staging folder hold same-titled files.
    // They are decoys that no lookup for pack 4, 5 or 1 may return.
    ApiClient::downloadFolder().getChildFile ("pack-41-other/Warm Kick 01.wav").create();
    ApiClient::downloadFolder().getChildFile (".pack-5-staging.77.unpacking/Tom.wav").create();

    // A default expected File means the title must not be found.
    const struct
    {
        long long pack;
        const char* title;
        juce::File expected;
    } cases[] = {
        { 4, "Warm Kick 01", kick },
        { 4, "warm kick 01", kick },          // letter case
        { 4, "What? Now", odd },               // the name unpacking made legal
        { 4, "Snare", {} },                    // a numbered twin: either could be it
        { 4, "Hat", {} },                      // two files, two extensions
        { 4, "Notes", {} },                    // not audio
        { 4, "Clap", {} },                     // only a partial file
        { 4, "Silent", {} },                   // empty
        { 4, "Crisp Bells Loop F# maj 02", sharp }, // not its namesake without the sharp
        { 4, "Crisp Bells Loop F maj 02", natural },
        { 4, "Gritty Vocals Loop C# min 02", leftover }, // unpacked by a release that dropped it
        { 4, "Gritty Vocals Loop C min 02", leftover },
        { 4, "Tom", {} },
        { 5, "Tom", {} },                      // still being unpacked
        { 1, "Warm Kick 01", {} },             // pack 41's folder is not pack 1's
        { 0, "Warm Kick 01", {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ApiClient::localPackSampleFile (c.pack, c.title), c.expected) << c.pack << " " << c.title;

    // A sample's own download comes first; the pack's file otherwise.
    EXPECT_EQ (ApiClient::localSoundFile (77, 4, "Warm Kick 01"), kick);
    // Once a file with the sample's own id exists, it is preferred over the copy inside the pack's
    // folder.
    const auto own = ApiClient::downloadFolder().getChildFile ("77-warm-kick.wav");
    ASSERT_TRUE (own.replaceWithText ("RIFF"));
    EXPECT_EQ (ApiClient::localSoundFile (77, 4, "Warm Kick 01"), own);

    // Neither the unpacked folder nor its files count as a downloaded sample or archive.
    EXPECT_EQ (ApiClient::localPackFile (4), juce::File());
    // The unpacked folder is reachable only through localPackFolder, not as the pack's archive.
    EXPECT_EQ (ApiClient::localPackFolder (4), folder);
}

// Characters that make a name read as something else, or show nothing, are left out of
// names on disk; every other character stays, so files saved before are found again.
TEST (DownloadFolder, NamesLoseCharactersThatHideHowTheyRead)
{
    // Bidirectional controls, zero-width marks and C1 controls are removed. Right-to-left letters,
    // accented letters, symbols and punctuation are kept unchanged.
    const struct
    {
        const char* name;
        const char* serviceName;
        const char* onDisk;
    } cases[] = {
        { "right-to-left override", "evil\u202Evaw.sh", "evilvaw.sh" },
        { "marks", "a\u200Eb\u200Fc.wav", "abc.wav" },
        { "embeddings and overrides", "\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee.wav", "abcde.wav" },
        { "isolates", "\u2066x\u2067y\u2068z\u2069.wav", "xyz.wav" },
        { "C1 controls", "Next\u0085Line\u0080\u009F.wav", "NextLine.wav" },
        { "right-to-left letters stay", "Pad \u05D0\u05D1.wav", "Pad \u05D0\u05D1.wav" },
        { "other characters stay", "Caf\u00E9 \u266B (Lo-Fi) $5 & 'more'.wav", "Caf\u00E9 \u266B (Lo-Fi) $5 & 'more'.wav" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto expected = juce::String (juce::CharPointer_UTF8 (c.onDisk));
        EXPECT_EQ (legalNameForDisk (juce::String (juce::CharPointer_UTF8 (c.serviceName))), expected);
        EXPECT_EQ (ApiClient::sampleTargetFile (12, juce::String (juce::CharPointer_UTF8 (c.serviceName))).getFileName(),
                   "12-" + expected);
    }
}

// The previous release wrote downloads through the framework's temporary files,
// "<id>-<name>_temp<hex>.<ext>": one a crash left is never taken for the download, and goes
// once idle, like this release's partial files. Files not named by the folder stay.
TEST (DownloadFolder, ThePreviousReleasesPartialFilesAreNeverFoundAndStaleOnesGo)
{
    test::ScopedTemporaryHome home;
    const auto folder = ApiClient::downloadFolder();
    ASSERT_TRUE (folder.createDirectory());
    // One minute past the idle limit, so the old files are stale however long the test itself
    // takes.
    const auto longAgo = juce::Time::getCurrentTime() - juce::RelativeTime::milliseconds (ApiClient::partialFileMaxIdleMs + 60000);

    const auto put = [&folder, longAgo] (const char* name, bool old)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText ("RIFF something"));

        if (old)
        {
            EXPECT_TRUE (file.setLastModificationTime (longAgo));
        }

        return file;
    };

    // From these cases, a previous-release partial ends in "_temp" followed by one to eight hex
    // digits before the extension. It is removed only when it is also stale and its name begins
    // with a sample id or "pack-<id>-". sample and pack give the id it would be found under if it
    // were whole.
    const struct
    {
        const char* name;
        bool old;
        long long sample, pack; // what it would be found as if whole; 0: neither
        bool partial, removed;
    } cases[] = {
        { "7-Kick 7_temp0badf00d.wav", true, 7, 0, true, true },
        { "8-Snare_tempab.wav", false, 8, 0, true, false },           // still being written, perhaps
        { "pack-41-deep_temp1a2b3c4d.zip", true, 0, 41, true, true },
        { "9-Loop_tempo.wav", true, 9, 0, false, false },             // "o" is no hexadecimal digit
        { "10-Pad_temp123456789.wav", true, 10, 0, false, false },     // nine digits: never the framework's
        { "notes_temp1.wav", true, 0, 0, true, false },               // not a name the folder gives
    };

    for (const auto& c : cases)
        put (c.name, c.old);

    // Pruning runs once, before any check, so every expectation below sees its result.
    ApiClient::removeStalePartialFiles();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.name);
        EXPECT_EQ (ApiClient::isPreviousReleasePartial (file), c.partial);
        EXPECT_EQ (file.exists(), ! c.removed);

        if (c.sample != 0)
        {
            // Names that are not partials, such as "9-Loop_tempo.wav", are still found as their
            // sample. Partials never are.
            EXPECT_EQ (ApiClient::localSampleFile (c.sample), c.partial ? juce::File() : file);
        }

        if (c.pack != 0)
        {
            EXPECT_EQ (ApiClient::localPackFile (c.pack), juce::File());
        }
    }

    // A name from the service that looks like one is saved under a name that does not.
    const auto target = ApiClient::sampleTargetFile (5, "Loop_temp1.wav");
    // An underscore is appended after the "_temp1" stem, so a saved name from the service cannot
    // be taken for a partial later.
    EXPECT_EQ (target.getFileName(), "5-Loop_temp1_.wav");
    ASSERT_TRUE (target.replaceWithText ("RIFF"));
    EXPECT_EQ (ApiClient::localSampleFile (5), target);
}

// Render names have the form "<id>-<legal title> (<tempo> BPM, <signed pitch>).wav". A tempo of 0
// drops the BPM part and a pitch of 0 drops the pitch part. The tempo is rounded to two decimals
// with trailing zeros left off, so 128.254 gives "128.25" and 99.5 gives "99.5". Slashes are
// dropped from titles, so "../../up" becomes "....up".
TEST (DownloadFolder, RendersAreNamedForWhatTheyHoldAndNeverTakenForTheOriginal)
{
    test::ScopedTemporaryHome home;
    const auto rendered = ApiClient::renderFolder();
    EXPECT_EQ (rendered, ApiClient::downloadFolder().getChildFile ("Rendered"));

    const struct
    {
        double tempo;
        int pitch;
        const char* title;
        const char* name;
    } cases[] = {
        { 100.0, 3, "Kick 7", "12-Kick 7 (100 BPM, +3).wav" },
        { 100.0, 0, "Kick 7", "12-Kick 7 (100 BPM).wav" },
        { 0.0, -5, "Kick 7", "12-Kick 7 (-5).wav" },
        { 99.5, 12, "Kick 7", "12-Kick 7 (99.5 BPM, +12).wav" },
        { 128.254, -1, "Kick 7", "12-Kick 7 (128.25 BPM, -1).wav" },
        { 120.0, 2, "Pad: A/B #1", "12-Pad AB #1 (120 BPM, +2).wav" },
        { 98.0, 0, "Crisp Bells Loop F# maj 02", "12-Crisp Bells Loop F# maj 02 (98 BPM).wav" },
        { 120.0, 2, "../../up", "12-....up (120 BPM, +2).wav" },
    };

    for (const auto& c : cases)
    {
        const auto file = ApiClient::renderTargetFile (12, c.title, c.tempo, c.pitch);
        EXPECT_EQ (file.getParentDirectory(), rendered);
        EXPECT_EQ (file.getFileName(), c.name);
    }

    // 100.004 rounds to 100, so both calls name the same file.
    EXPECT_EQ (ApiClient::renderTargetFile (12, "Kick 7", 100.004, 3), ApiClient::renderTargetFile (12, "Kick 7", 100.0, 3))
        << "the same sample, tempo and transposition make the same name";

    // Whole renders of sample 12 are in the folder, and its original is not there yet.
    const auto render = ApiClient::renderTargetFile (12, "Kick 7", 100.0, 3);
    // A whole, non-empty render sits in the Rendered subfolder. Sample lookups must not return it.
    ASSERT_TRUE (render.create().wasOk() && render.replaceWithData (std::string (1000, 'R').data(), 1000));
    EXPECT_EQ (ApiClient::localSampleFile (12), juce::File());
    // Pack 3 holds nothing, so no file is found by the pack and title either.
    EXPECT_EQ (ApiClient::localSoundFile (12, 3, "Kick 7"), juce::File());

    const auto original = ApiClient::downloadFolder().getChildFile ("12-kick-7.wav");
    ASSERT_TRUE (original.replaceWithText ("RIFF"));
    ASSERT_TRUE (original.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (5)));
    ASSERT_TRUE (render.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (1)));
    EXPECT_EQ (ApiClient::localSampleFile (12), original);
    // The render was written after its original (one minute ago against five), so it counts as
    // finished.
    EXPECT_TRUE (ApiClient::isFinishedRender (render, original));

    ASSERT_TRUE (original.setLastModificationTime (juce::Time::getCurrentTime()));
    // The original is now newer than the render, so the render was made from an earlier file.
    EXPECT_FALSE (ApiClient::isFinishedRender (render, original)) << "made from an earlier file";
    // This name was never written, so it is not a finished render.
    EXPECT_FALSE (ApiClient::isFinishedRender (rendered.getChildFile ("12-Kick 7 (90 BPM).wav"), original));
}

} // namespace
} // namespace tovarine
