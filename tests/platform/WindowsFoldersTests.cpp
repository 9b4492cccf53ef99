// Where downloads land on Windows, and that names beyond ASCII survive the trip to the disk.
#include "platform/UserFolders.h"
#include "service/ApiClient.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace tovarine
{
namespace
{

TEST (WindowsDownloads, FollowTheDownloadsKnownFolderWhereverItIsMoved)
{
    // The temporary home moves the user's Downloads folder into itself, as Explorer's
    // Location tab would.
    test::ScopedTemporaryHome home;
    const auto moved = home.getHome().getChildFile ("Downloads");
    EXPECT_EQ (userDownloadsFolder(), moved);
    EXPECT_EQ (ApiClient::downloadFolder(), moved.getChildFile ("Tovarine Sounds"));
}

TEST (WindowsDownloads, ASampleNamedBeyondAsciiIsSavedUnderItsOwnNameAndFoundAgain)
{
    test::ScopedTemporaryHome home;
    ASSERT_TRUE (ApiClient::downloadFolder().createDirectory());

    const auto name = juce::String::fromUTF8 ("Caf\xc3\xa9 \xc3\x9c" "ber Kl\xc3\xa4nge \xe9\x9f\xb3 \xf0\x9f\x8e\xb5.wav");
    const auto target = ApiClient::sampleTargetFile (77, name);
    EXPECT_EQ (target.getFileName(), "77-" + name);
    ASSERT_TRUE (target.replaceWithText ("RIFF"));

    // The system itself lists the file under that name, in UTF-16 (the emoji as a surrogate pair).
    WIN32_FIND_DATAW found {};
    const auto search = FindFirstFileW (ApiClient::downloadFolder().getChildFile ("77-*").getFullPathName().toWideCharPointer(), &found);
    ASSERT_NE (search, INVALID_HANDLE_VALUE);
    FindClose (search);
    EXPECT_EQ (juce::String (found.cFileName), "77-" + name);
    EXPECT_EQ (ApiClient::localSampleFile (77), target);
}

} // namespace
} // namespace tovarine
