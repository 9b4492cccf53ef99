#include "service/ApiClient.h"
#include "service/PackArchive.h"

#include "platform/FileNames.h"
#include "platform/UserFolders.h"

#include <cmath>

namespace tovarine
{

namespace
{

// Leaves room under the usual 255-byte name limit for the prefix and the
// partial file's additions.
constexpr int maxNameBytes = 180;

constexpr const char* partialSuffix = ".part";

// What the framework's legal file names leave out, but for '#': the sharp of a key
// ("F# maj") is legal on every system we write to, and a name without it names the wrong key.
constexpr const char* charactersLeftOut = "\"@,;:<>*^|?\\/";

// Characters that change how a name reads without showing (bidirectional controls, which
// can make "evil\u202Evaw.sh" read as "evilhs.wav") or have no picture (C1 controls).
bool isHiddenControl (juce::juce_wchar c)
{
    return (c >= 0x80 && c <= 0x9f) || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e)
           || (c >= 0x2066 && c <= 0x2069);
}

juce::String withoutHiddenControls (const juce::String& name)
{
    juce::String kept;

    for (auto c : name)
        if (! isHiddenControl (c))
            kept += juce::String::charToString (c);

    return kept;
}

} // namespace

juce::String portableNameForDisk (const juce::String& serviceFileName)
{
    juce::String name;

    for (auto character : serviceFileName.removeCharacters (charactersLeftOut))
        if (character >= 0x20 && character != 0x7f && character != '%')
            name += juce::String::charToString (character);

    name = withoutHiddenControls (name);

    if (name.getNumBytesAsUTF8() > (size_t) maxNameBytes)
    {
        // A name without a dot has no extension (the whole name is not one).
        const auto dot = name.lastIndexOfChar ('.');
        const auto extension = dot > 0 ? name.substring (dot) : juce::String();
        auto stem = name.dropLastCharacters (extension.length());
        const bool keepExtension = extension.getNumBytesAsUTF8() <= 16;

        while (stem.isNotEmpty()
               && stem.getNumBytesAsUTF8() + (keepExtension ? extension.getNumBytesAsUTF8() : 0) > (size_t) maxNameBytes)
            stem = stem.dropLastCharacters (1);

        name = keepExtension ? stem + extension : stem;
    }

    return name;
}

juce::String legalNameForDisk (const juce::String& serviceFileName)
{
    // Where this system refuses the name (a device name, a trailing dot on Windows), its own
    // rules make it legal; elsewhere it stays as it is.
    return nameForThisSystem (portableNameForDisk (serviceFileName));
}

juce::String legalNameWithoutSharps (const juce::String& name)
{
    return legalNameForDisk (juce::File::createLegalFileName (name));
}

namespace
{

// Names the download folder gives its own files: the id first ("12-", "pack-12-").
bool isNamedForDownload (const juce::String& name)
{
    const auto rest = name.startsWith ("pack-") ? name.substring (5) : name;
    const auto digits = rest.initialSectionContainingOnly ("0123456789");
    return digits.isNotEmpty() && rest[digits.length()] == '-';
}

juce::File childOfDownloadFolder (const juce::String& prefix, const juce::String& serviceFileName)
{
    const auto folder = ApiClient::downloadFolder();
    auto target = folder.getChildFile (prefix + legalNameForDisk (serviceFileName));

    // A name that looks like the previous release's partial file would never be found again.
    if (ApiClient::isPreviousReleasePartial (target))
        target = target.getSiblingFile (target.getFileNameWithoutExtension() + "_" + target.getFileExtension());

    // Whatever the name held, the file lands directly in the download folder.
    return target.getParentDirectory() == folder ? target : folder.getChildFile (prefix.trimCharactersAtEnd ("-"));
}

} // namespace

juce::File ApiClient::downloadFolder()
{
    return userDownloadsFolder().getChildFile ("Tovarine Sounds");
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
            && file.hasFileExtension (sampleFileExtensions) && ! isPreviousReleasePartial (file))
            return file;

    return {};
}

juce::File ApiClient::localPackFile (long long packId)
{
    const auto folder = downloadFolder();

    if (! folder.isDirectory())
        return {};

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "pack-" + juce::String (packId) + "-*"))
        if (file.existsAsFile() && file.getSize() > 0 && ! isPreviousReleasePartial (file))
            return file;

    return {};
}

juce::File ApiClient::unpackedFolderFor (const juce::File& archive)
{
    const auto stem = archive.getFileNameWithoutExtension();
    const auto name = stem.isNotEmpty() && stem != archive.getFileName() ? stem : archive.getFileName() + " unpacked";
    return archive.getSiblingFile (name);
}

juce::File ApiClient::localPackFolder (long long packId)
{
    const auto folder = downloadFolder();

    if (! folder.isDirectory())
        return {};

    // Staging folders start with a dot, so the pattern never matches a half-unpacked pack.
    for (const auto& child : folder.findChildFiles (juce::File::findDirectories, false, "pack-" + juce::String (packId) + "-*"))
        if (child.isDirectory() && ! child.isSymbolicLink())
            return child;

    return {};
}

juce::File ApiClient::localPackSampleFile (long long packId, const juce::String& title)
{
    if (packId <= 0 || title.isEmpty())
        return {};

    const auto folder = localPackFolder (packId);

    if (folder == juce::File())
        return {};

    // The archive names each sound after its title; unpacking made each name legal and
    // numbered names that met (" (2)"). A title found more than once, or beside a
    // numbered twin, could be either sound, so it claims none. Earlier releases dropped
    // the sharp from the names they unpacked: that name counts only when the name of
    // today is nowhere, so "F maj" beside "F# maj" is never taken for it.
    struct Candidate
    {
        juce::String (*nameFor) (const juce::String&);
        juce::File found;
        int matches = 0;
    };

    Candidate candidates[] = { { legalNameForDisk, {}, 0 }, { legalNameWithoutSharps, {}, 0 } };
    int visited = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles,
                                                            juce::File::FollowSymlinks::no))
    {
        if (++visited > maxUnpackedFilesSearched)
            return {};

        const auto file = entry.getFile();

        if (! file.hasFileExtension (sampleFileExtensions) || file.getFileName().startsWithChar ('.'))
            continue;

        const auto extension = file.getFileExtension();
        const auto name = file.getFileName();

        for (auto& candidate : candidates)
        {
            const auto expected = candidate.nameFor (title + extension);

            if (name.equalsIgnoreCase (expected))
            {
                candidate.found = file;
                ++candidate.matches;
            }
            else
            {
                const auto stem = expected.dropLastCharacters (extension.length());
                const auto number = name.dropLastCharacters (extension.length()).fromLastOccurrenceOf (" (", false, false);

                if (name.startsWithIgnoreCase (stem + " (") && name.endsWithIgnoreCase (")" + extension)
                    && number.dropLastCharacters (1).containsOnly ("0123456789") && number.length() > 1
                    && name.length() == stem.length() + 2 + number.length() + extension.length())
                    ++candidate.matches;
            }
        }
    }

    const auto& chosen = candidates[0].matches > 0 ? candidates[0] : candidates[1];
    return chosen.matches == 1 && chosen.found.getSize() > 0 ? chosen.found : juce::File();
}

juce::File ApiClient::localSoundFile (long long soundId, long long packId, const juce::String& title)
{
    const auto own = localSampleFile (soundId);
    return own != juce::File() ? own : localPackSampleFile (packId, title);
}

juce::File ApiClient::renderFolder()
{
    return downloadFolder().getChildFile ("Rendered");
}

juce::String ApiClient::tempoText (double bpm)
{
    auto text = juce::String (std::round (bpm * 100.0) / 100.0, 2);

    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

    return text;
}

juce::File ApiClient::renderTargetFile (long long soundId, const juce::String& title, double hostTempo, int semitones)
{
    juce::StringArray parts;

    if (hostTempo > 0.0)
        parts.add (tempoText (hostTempo) + " BPM");

    if (semitones != 0)
        parts.add ((semitones > 0 ? "+" : "") + juce::String (semitones));

    // The descriptor is ours and needs no cleaning; the title is the catalogue's.
    const auto name = juce::String (soundId) + "-" + legalNameForDisk (title)
                      + (parts.isEmpty() ? juce::String() : " (" + parts.joinIntoString (", ") + ")") + ".wav";
    const auto target = renderFolder().getChildFile (name);
    return target.getParentDirectory() == renderFolder() ? target : renderFolder().getChildFile (juce::String (soundId) + ".wav");
}

bool ApiClient::isFinishedRender (const juce::File& render, const juce::File& original)
{
    // A render made before the original was saved again was made from another file.
    return render.existsAsFile() && render.getSize() > 44 && original.existsAsFile()
           && render.getLastModificationTime() >= original.getLastModificationTime();
}

bool ApiClient::isPreviousReleasePartial (const juce::File& file)
{
    const auto stem = file.getFileNameWithoutExtension();
    const auto tag = stem.fromLastOccurrenceOf ("_temp", false, false);
    return stem.contains ("_temp") && tag.length() >= 1 && tag.length() <= 8 && tag.containsOnly ("0123456789abcdef");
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

    const auto idle = [now] (const juce::File& file)
    {
        return (now - file.getLastModificationTime()).inMilliseconds() > partialFileMaxIdleMs;
    };

    for (const auto& place : { folder, renderFolder() })
        for (const auto& file : place.findChildFiles (juce::File::findFiles, false, juce::String (".*") + partialSuffix))
            if (idle (file))
                file.deleteFile();

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*_temp*"))
        if (isNamedForDownload (file.getFileName()) && isPreviousReleasePartial (file) && idle (file))
            file.deleteFile();

    removeStaleUnpacking (folder, partialFileMaxIdleMs);
}

} // namespace tovarine
