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
    EXPECT_EQ (ApiClient::downloadFolder(), home.getHome().getChildFile ("Downloads").getChildFile ("Tovarine Sounds"));
}

TEST (DownloadFolder, FindsOnlyARealAudioFileOfThatSample)
{
    test::ScopedTemporaryHome home;
    EXPECT_EQ (ApiClient::localSampleFile (12), juce::File()) << "a missing folder is no failure";

    const auto folder = ApiClient::downloadFolder();
    ASSERT_TRUE (folder.createDirectory());

    auto write = [&folder] (const char* name, const char* contents)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (contents[0] == 0 ? file.create().wasOk() : file.replaceWithText (contents));
        return file;
    };

    write ("12-empty.wav", "");
    write ("12-notes.txt", "text");
    folder.getChildFile ("12-folder.wav").createDirectory();
    write ("pack-12-archive.wav", "pack");
    write ("x12-kick.wav", "other");
    EXPECT_EQ (ApiClient::localSampleFile (12), juce::File());

    const auto twelve = write ("12-kick.WAV", "RIFF");
    EXPECT_EQ (ApiClient::localSampleFile (12), twelve);
    EXPECT_EQ (ApiClient::localSampleFile (1), juce::File()) << "sample 12's file is not sample 1's";

    const auto one = write ("1-snare.aiff", "FORM");
    EXPECT_EQ (ApiClient::localSampleFile (1), one);

    for (const auto* extension : { "aif", "flac", "mp3", "ogg" })
    {
        const auto file = write (("7-sound." + juce::String (extension)).toRawUTF8(), "data");
        EXPECT_EQ (ApiClient::localSampleFile (7), file);
        file.deleteFile();
    }
}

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
    EXPECT_NE (partial, ApiClient::partialFileFor (target)) << "each transfer writes a name of its own";

    ASSERT_TRUE (partial.replaceWithText ("PK half"));
    ASSERT_TRUE (folder.getChildFile ("pack-41-empty.zip").create().wasOk());
    ASSERT_TRUE (folder.getChildFile ("pack-411-other.zip").replaceWithText ("PK"));
    EXPECT_EQ (ApiClient::localPackFile (41), juce::File());

    ASSERT_TRUE (target.replaceWithText ("PK whole"));
    EXPECT_EQ (ApiClient::localPackFile (41), target);
}

} // namespace
} // namespace tovarine
