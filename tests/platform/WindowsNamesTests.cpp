// Names on disk under Windows' own rules: the same as on Linux wherever Windows takes them.
#include "service/ApiClient.h"
#include "service/PackArchive.h"

#include "TestSupport.h"
#include "ZipFixtures.h"

#include <gtest/gtest.h>

namespace tovarine
{
namespace
{

TEST (WindowsNames, AreTheLinuxNamesUnlessWindowsRefusesThem)
{
    const juce::String tooLong = juce::String::repeatedString ("Long Pad ", 20) + "End.wav";

    const struct
    {
        juce::String given, expected;
    } cases[] {
        { "Warm Kick 01.wav", "Warm Kick 01.wav" },
        { "F# maj Pad.wav", "F# maj Pad.wav" },
        { juce::String::fromUTF8 ("Kl\xc3\xa4nge \xe9\x9f\xb3.wav"), juce::String::fromUTF8 ("Kl\xc3\xa4nge \xe9\x9f\xb3.wav") },
        // Devices, whatever follows the first dot and in any letter case.
        { "CON.wav", "CON_.wav" },
        { "nul", "nul_" },
        { "Com1.tar.gz", "Com1_.tar.gz" },
        { "LPT9 .wav", "LPT9_.wav" },
        { "AUX", "AUX_" },
        // Names that only begin like one are names.
        { "COM10.wav", "COM10.wav" },
        { "CONSOLE.wav", "CONSOLE.wav" },
        { "Prn Loop.wav", "Prn Loop.wav" },
        // Windows would drop trailing dots and spaces and store another name.
        { "Riser...", "Riser" },
        { "Outro . ", "Outro" },
        { "...", "_" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (legalNameForDisk (c.given), c.expected) << c.given;

    // An over-long name keeps its extension and fits the classic path limit with room to spare.
    const auto shortened = legalNameForDisk (tooLong);
    EXPECT_TRUE (shortened.startsWith ("Long Pad Long Pad")) << shortened;
    EXPECT_TRUE (shortened.endsWith (".wav")) << shortened;
    EXPECT_LE (shortened.length(), 96);
}

TEST (WindowsNames, AnOverLongServiceNameStillSavesWithinTheClassicPathLimit)
{
    test::ScopedTemporaryHome home;
    ASSERT_TRUE (ApiClient::downloadFolder().createDirectory());

    const auto target = ApiClient::sampleTargetFile (123456, juce::String::repeatedString ("Evolving Texture ", 30) + ".wav");
    const auto partial = ApiClient::partialFileFor (target);
    EXPECT_LT (partial.getFullPathName().length(), 260) << partial.getFullPathName();
    ASSERT_TRUE (partial.replaceWithText ("RIFF"));
    ASSERT_TRUE (partial.moveFileTo (target));
    EXPECT_EQ (ApiClient::localSampleFile (123456), target);
}

TEST (WindowsNames, APackEntryNamedLikeADeviceUnpacksAndIsFoundByItsTitle)
{
    test::ScopedTemporaryHome home;
    const auto folder = ApiClient::downloadFolder();
    ASSERT_TRUE (folder.createDirectory());
    const auto archive = folder.getChildFile ("pack-9-devices.zip");
    ASSERT_TRUE (test::writeZip (archive, { { "devices/CON.wav", "RIFF con" }, { "devices/aux/Nul.wav", "RIFF nul" },
                                            { "devices/Riser. .wav", "RIFF riser" } }));

    const auto result = unpackArchive (archive, ApiClient::unpackedFolderFor (archive));
    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_EQ (result.filesWritten, 3);

    const auto con = ApiClient::localPackSampleFile (9, "CON");
    EXPECT_EQ (con.getFileName(), "CON_.wav");
    EXPECT_EQ (con.loadFileAsString(), "RIFF con");
    EXPECT_EQ (ApiClient::localPackSampleFile (9, "Nul").getFileName(), "Nul_.wav");
    EXPECT_EQ (ApiClient::localPackSampleFile (9, "Nul").getParentDirectory().getFileName(), "aux_");
}

} // namespace
} // namespace tovarine
