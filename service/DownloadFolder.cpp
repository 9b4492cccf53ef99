#include "service/ApiClient.h"

namespace tovarine
{

namespace
{

// Leaves room under the usual 255-byte name limit for the prefix and the
// partial file's additions.
constexpr int maxNameBytes = 180;

constexpr const char* partialSuffix = ".part";

// The service's file name as a single legal name: no separators, no characters
// that break a file URL in a drag ("%", "#"), no control characters.
juce::String legalServiceFileName (const juce::String& serviceFileName)
{
    juce::String name;

    for (auto character : juce::File::createLegalFileName (serviceFileName))
        if (character >= 0x20 && character != 0x7f && character != '%')
            name += juce::String::charToString (character);

    if (name.getNumBytesAsUTF8() > (size_t) maxNameBytes)
    {
        const auto extension = name.fromLastOccurrenceOf (".", true, false);
        auto stem = name.dropLastCharacters (extension.length());
        const bool keepExtension = extension.getNumBytesAsUTF8() <= 16;

        while (stem.isNotEmpty()
               && stem.getNumBytesAsUTF8() + (keepExtension ? extension.getNumBytesAsUTF8() : 0) > (size_t) maxNameBytes)
            stem = stem.dropLastCharacters (1);

        name = keepExtension ? stem + extension : stem;
    }

    return name;
}

juce::File childOfDownloadFolder (const juce::String& prefix, const juce::String& serviceFileName)
{
    const auto folder = ApiClient::downloadFolder();
    const auto target = folder.getChildFile (prefix + legalServiceFileName (serviceFileName));

    // Whatever the name held, the file lands directly in the download folder.
    return target.getParentDirectory() == folder ? target : folder.getChildFile (prefix.trimCharactersAtEnd ("-"));
}

} // namespace

juce::File ApiClient::downloadFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Downloads/Tovarine Sounds");
}

juce::File ApiClient::sampleTargetFile (long long soundId, const juce::String& serviceFileName)
{
    return childOfDownloadFolder (juce::String (soundId) + "-", serviceFileName);
}

juce::File ApiClient::packTargetFile (long long packId, const juce::String& serviceFileName)
{
    return childOfDownloadFolder ("pack-" + juce::String (packId) + "-", serviceFileName);
}

juce::File ApiClient::localSampleFile (long long soundId)
{
    const auto folder = downloadFolder();

    if (! folder.isDirectory())
        return {};

    // The hyphen right after the id keeps sample 12's file from counting as sample 1's.
    // Partial files start with a dot, so the pattern never matches them.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, juce::String (soundId) + "-*"))
        if (file.getFullPathName().isNotEmpty() && file.existsAsFile() && file.getSize() > 0
            && file.hasFileExtension ("wav;aif;aiff;flac;mp3;ogg"))
            return file;

    return {};
}

juce::File ApiClient::localPackFile (long long packId)
{
    const auto folder = downloadFolder();

    if (! folder.isDirectory())
        return {};

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "pack-" + juce::String (packId) + "-*"))
        if (file.existsAsFile() && file.getSize() > 0)
            return file;

    return {};
}

juce::File ApiClient::partialFileFor (const juce::File& target)
{
    const auto tag = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    return target.getSiblingFile ("." + target.getFileName() + "." + tag + partialSuffix);
}

void ApiClient::removeStalePartialFiles()
{
    const auto folder = downloadFolder();

    if (! folder.isDirectory())
        return;

    const auto now = juce::Time::getCurrentTime();

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, juce::String (".*") + partialSuffix))
        if ((now - file.getLastModificationTime()).inMilliseconds() > partialFileMaxIdleMs)
            file.deleteFile();
}

} // namespace tovarine
