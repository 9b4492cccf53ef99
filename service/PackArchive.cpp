#include "service/PackArchive.h"

#include "platform/FileNames.h"
#include "service/ApiClient.h"

#include <zip.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace tovarine
{

namespace
{

constexpr const char* stagingSuffix = ".unpacking";
constexpr int copyBlockBytes = 65536;

// The kinds of file a Unix entry's attributes name: the archive's own values, whatever the
// system unpacking it.
constexpr zip_uint32_t unixTypeMask = 0170000, unixLink = 0120000, unixFile = 0100000, unixFolder = 0040000;

struct ArchiveCloser
{
    void operator() (zip_t* archive) const { zip_discard (archive); }
};

struct EntryCloser
{
    void operator() (zip_file_t* entry) const { zip_fclose (entry); }
};

using ArchiveHandle = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryHandle = std::unique_ptr<zip_file_t, EntryCloser>;

// A file to write: where the entry's data is and where it goes below the staging folder.
struct PlannedFile
{
    zip_uint64_t index = 0;
    juce::int64 size = 0;
    juce::StringArray path; // legal names, folders then the file
};

// Why an archive is refused, as the status line says it.
juce::String refusal (const juce::String& reason)
{
    return "The pack archive could not be unpacked: " + reason + ".";
}

// Splits an entry's name into the names of its folders and file, each made legal. False
// when the name reaches outside (absolute, a drive, "..", or a name that becomes one).
// A hidden name anywhere (".DS_Store", "__MACOSX") leaves `hidden` true: not a sound.
bool splitEntryName (const juce::String& rawName, juce::StringArray& parts, bool& hidden)
{
    hidden = false;
    const auto name = rawName.replaceCharacter ('\\', '/');

    if (name.startsWithChar ('/') || (name.length() >= 2 && name[1] == ':'))
        return false;

    for (const auto& piece : juce::StringArray::fromTokens (name, "/", {}))
    {
        if (piece.isEmpty() || piece == ".")
            continue;

        if (piece == "..")
            return false;

        // Characters dropped on the way may leave a dot name behind (".:." becomes ".."),
        // refused on every system alike: Windows' own rules would hide it as "_".
        const auto portable = portableNameForDisk (piece);

        if (portable == "." || portable == "..")
            return false;

        auto legal = nameForThisSystem (portable);

        if (legal.isEmpty())
            legal = "_";

        if (legal.startsWithChar ('.') || legal.equalsIgnoreCase ("__MACOSX"))
            hidden = true;

        parts.add (legal);
    }

    return true;
}

// The first `count` names of a path as one key that meets any other spelling of it in letter case.
juce::String pathKey (const juce::StringArray& parts, int count)
{
    juce::String key;

    for (int p = 0; p < count; ++p)
        key << (p > 0 ? "/" : "") << parts[p].toLowerCase();

    return key;
}

juce::String withNumber (const juce::String& name, int number)
{
    const auto dot = name.lastIndexOfChar ('.');
    const auto stem = dot > 0 ? name.substring (0, dot) : name;
    const auto extension = dot > 0 ? name.substring (dot) : juce::String();
    return stem + " (" + juce::String (number) + ")" + extension;
}

// Reads the archive's directory into the files to write, or says why it is refused.
juce::String planEntries (zip_t* archive, juce::int64 archiveBytes, const UnpackLimits& limits,
                          std::vector<PlannedFile>& files, juce::int64& totalBytes)
{
    const auto count = zip_get_num_entries (archive, 0);

    if (count < 0)
        return refusal ("its directory is unreadable");

    if (count > limits.maxEntries)
        return refusal ("it holds more than " + juce::String (limits.maxEntries) + " entries");

    totalBytes = 0;

    for (zip_uint64_t i = 0; i < (zip_uint64_t) count; ++i)
    {
        zip_stat_t stat;
        zip_stat_init (&stat);

        if (zip_stat_index (archive, i, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0 || stat.name == nullptr)
            return refusal ("an entry is unreadable");

        const auto rawName = juce::String::fromUTF8 (stat.name);
        const bool folderEntry = rawName.endsWithChar ('/') || rawName.endsWithChar ('\\');

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;

        if (zip_file_get_external_attributes (archive, i, 0, &system, &attributes) != 0)
            return refusal ("an entry is unreadable");

        // Unix entries say what kind of file they are; only plain files and folders pass.
        if (system == ZIP_OPSYS_UNIX)
        {
            const auto kind = (attributes >> 16) & unixTypeMask;

            if (kind == unixLink)
                return refusal ("it holds a link");

            if (kind != 0 && kind != unixFile && kind != unixFolder)
                return refusal ("it holds a special file");
        }

        juce::StringArray parts;
        bool hidden = false;

        if (! splitEntryName (rawName, parts, hidden))
            return refusal ("an entry's name leads outside its folder");

        if (parts.size() > limits.maxDepth + 1)
            return refusal ("its folders nest too deeply");

        if (folderEntry || parts.isEmpty() || hidden)
            continue;

        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE)
            return refusal ("an entry is encrypted");

        if ((stat.valid & ZIP_STAT_COMP_METHOD) == 0
            || (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE))
            return refusal ("an entry is compressed in a way this plug-in does not read");

        if ((stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > (zip_uint64_t) limits.maxTotalBytes)
            return refusal ("it would unpack to more than " + juce::File::descriptionOfSizeInBytes (limits.maxTotalBytes));

        totalBytes += (juce::int64) stat.size;

        if (totalBytes > limits.maxTotalBytes)
            return refusal ("it would unpack to more than " + juce::File::descriptionOfSizeInBytes (limits.maxTotalBytes));

        PlannedFile file;
        file.index = i;
        file.size = (juce::int64) stat.size;
        file.path = parts;
        files.push_back (std::move (file));
    }

    // A pack whose every file sits in one top-level folder unpacks that folder's contents,
    // not a folder within the pack's own.
    const auto sharesTopFolder = [&files] (const PlannedFile& f)
    { return f.path.size() > 1 && pathKey (f.path, 1) == pathKey (files.front().path, 1); };

    if (! files.empty() && std::all_of (files.begin(), files.end(), sharesTopFolder))
        for (auto& file : files)
            file.path.remove (0);

    std::set<juce::String> folders; // every folder made, as pathKey gives it

    for (const auto& file : files)
        for (int p = 1; p < file.path.size(); ++p)
            folders.insert (pathKey (file.path, p));

    const auto allowed = juce::jmax (limits.ratioFloorBytes, (juce::int64) (limits.maxExpansion * (double) archiveBytes));

    if (totalBytes > allowed)
        return refusal ("it would unpack to " + juce::File::descriptionOfSizeInBytes (totalBytes)
                        + " from " + juce::File::descriptionOfSizeInBytes (archiveBytes));

    // Names that meet on disk (in any letter case, or a file where a folder goes) are told
    // apart by number, in the archive's order; folders keep their names.
    std::set<juce::String> taken (folders);

    for (auto& file : files)
    {
        const auto last = file.path.size() - 1;
        const auto name = file.path[last];

        for (int number = 2; taken.count (pathKey (file.path, last + 1)) != 0; ++number)
            file.path.set (last, withNumber (name, number));

        taken.insert (pathKey (file.path, last + 1));
    }

    return {};
}

juce::File childFor (const juce::File& root, const juce::StringArray& parts, int count)
{
    auto file = root;

    for (int p = 0; p < count; ++p)
        file = file.getChildFile (parts[p]);

    return file;
}

// Copies one entry's data into `target` through a hidden partial file beside it: exactly
// the size the directory gave, with the checksum libzip checks at the end.
juce::String writeEntry (zip_t* archive, const PlannedFile& planned, const juce::File& target,
                         juce::HeapBlock<char>& buffer, juce::int64& written, juce::int64 total,
                         const std::function<void (double)>& onProgress, const std::function<bool()>& shouldStop)
{
    EntryHandle entry (zip_fopen_index (archive, planned.index, 0));

    if (entry == nullptr)
        return refusal ("an entry could not be read");

    const auto partial = target.getSiblingFile ("." + target.getFileName() + ".part");
    juce::int64 copied = 0;
    {
        juce::FileOutputStream out (partial);

        if (out.failedToOpen())
            return "The pack could not be unpacked: " + target.getParentDirectory().getFullPathName() + " is not writable.";

        for (;;)
        {
            if (shouldStop != nullptr && shouldStop())
                return "Unpacking stopped.";

            // One byte more than the directory promised would show a lie about the size.
            const auto wanted = (zip_uint64_t) juce::jmin ((juce::int64) copyBlockBytes, planned.size - copied + 1);
            const auto got = zip_fread (entry.get(), buffer.get(), wanted);

            if (got < 0)
                return refusal ("an entry is damaged (" + juce::String (zip_file_strerror (entry.get())) + ")");

            if (got == 0)
                break;

            copied += got;

            if (copied > planned.size)
                return refusal ("an entry holds more than its directory says");

            if (! out.write (buffer.get(), (size_t) got))
                return "The pack could not be unpacked: the disk is full or not writable.";

            written += got;

            if (onProgress != nullptr && total > 0)
                onProgress (juce::jmin (1.0, (double) written / (double) total));
        }

        out.flush();

        if (! out.getStatus().wasOk())
            return "The pack could not be unpacked: the disk is full or not writable.";
    }

    if (copied != planned.size)
        return refusal ("an entry is shorter than its directory says");

    if (! partial.moveFileTo (target))
        return "The pack could not be unpacked: " + target.getFullPathName() + " could not be written.";

    return {};
}

} // namespace

UnpackResult unpackArchive (const juce::File& archiveFile, const juce::File& destination, const UnpackLimits& limits,
                            const std::function<void (double)>& onProgress, const std::function<bool()>& shouldStop)
{
    UnpackResult result;
    const auto archiveBytes = archiveFile.getSize();

    if (! archiveFile.existsAsFile() || archiveBytes <= 0)
    {
        result.error = refusal ("it is missing");
        return result;
    }

    int openError = 0;
    ArchiveHandle archive (zip_open (archiveFile.getFullPathName().toRawUTF8(), ZIP_RDONLY | ZIP_CHECKCONS, &openError));

    if (archive == nullptr)
    {
        result.error = refusal ("it is damaged or not a zip archive");
        return result;
    }

    std::vector<PlannedFile> files;
    juce::int64 total = 0;
    result.error = planEntries (archive.get(), archiveBytes, limits, files, total);

    if (result.error.isNotEmpty())
        return result;

    const auto parent = destination.getParentDirectory();

    if (! parent.createDirectory().wasOk())
    {
        result.error = "The pack could not be unpacked: " + parent.getFullPathName() + " is not writable.";
        return result;
    }

    if (parent.getBytesFreeOnVolume() < total + limits.spareDiskBytes)
    {
        result.error = "Not enough free disk space to unpack the pack (it needs "
                       + juce::File::descriptionOfSizeInBytes (total) + ").";
        return result;
    }

    const auto tag = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    const auto staging = parent.getChildFile ("." + destination.getFileName() + "." + tag + stagingSuffix);

    // Whatever happens below, the staging folder does not stay.
    const struct RemoveStaging
    {
        juce::File folder;
        ~RemoveStaging() { folder.deleteRecursively(); }
    } removeStaging { staging };

    if (! staging.createDirectory().wasOk())
    {
        result.error = "The pack could not be unpacked: " + parent.getFullPathName() + " is not writable.";
        return result;
    }

    juce::HeapBlock<char> buffer ((size_t) copyBlockBytes);
    juce::int64 written = 0;

    if (onProgress != nullptr)
        onProgress (0.0);

    for (const auto& planned : files)
    {
        const auto target = childFor (staging, planned.path, planned.path.size());

        // Every name was made legal one at a time; this holds whatever the file system makes of them.
        if (! target.isAChildOf (staging) || ! target.getParentDirectory().createDirectory().wasOk())
        {
            result.error = refusal ("an entry's name leads outside its folder");
            return result;
        }

        result.error = writeEntry (archive.get(), planned, target, buffer, written, total, onProgress, shouldStop);

        if (result.error.isNotEmpty())
            return result;

        ++result.filesWritten;
    }

    // The earlier unpacking, if any, steps aside, and goes only once this one is in place.
    const auto previous = parent.getChildFile ("." + destination.getFileName() + "." + tag + ".replaced");

    if (destination.exists() && ! destination.moveFileTo (previous))
    {
        result.error = "The pack could not be unpacked: " + destination.getFullPathName() + " could not be replaced.";
        return result;
    }

    if (! staging.moveFileTo (destination))
    {
        previous.moveFileTo (destination);
        result.error = "The pack could not be unpacked: " + destination.getFullPathName() + " could not be written.";
        return result;
    }

    previous.deleteRecursively();
    result.ok = true;
    result.folder = destination;
    result.bytesWritten = written;
    return result;
}

namespace
{
// Whether anything in the tree (the folder, or a file or folder at any depth inside it)
// was modified after `since`. Writing a file deep inside leaves the folder's own time as
// it was, so the whole tree is looked at. A tree too large to look through counts as
// modified: it is left alone.
bool treeModifiedAfter (const juce::File& folder, juce::Time since)
{
    constexpr int maxEntriesLooked = 500000;

    if (folder.getLastModificationTime() > since)
        return true;

    int looked = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
        if (entry.getModificationTime() > since || ++looked > maxEntriesLooked)
            return true;

    return false;
}
} // namespace

void removeStaleUnpacking (const juce::File& destinationParent, juce::int64 maxIdleMs)
{
    if (! destinationParent.isDirectory())
        return;

    const auto idleSince = juce::Time::getCurrentTime() - juce::RelativeTime::milliseconds (maxIdleMs);

    for (const auto& pattern : { juce::String (".*") + stagingSuffix, juce::String (".*.replaced") })
        for (const auto& folder : destinationParent.findChildFiles (juce::File::findDirectories, false, pattern))
            if (! folder.isSymbolicLink() && ! treeModifiedAfter (folder, idleSince))
                folder.deleteRecursively();
}

} // namespace tovarine
