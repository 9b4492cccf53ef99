/*
 * Renders media files on first request and keeps them under the data folder, so later requests
 * read them from disk. Each public getter builds a relative path from a record's id and gives
 * ensure a callback that encodes bytes and writes them to a temporary path. ensure lets only one
 * thread render a given path at a time, renames the finished file into place and wakes any threads
 * waiting for it. Pack archives first make sure each member sample's WAV exists, then zip those
 * files.
 */
#include "MediaCache.h"

#include "Encoders.h"
#include "Synth.h"

#include <zip.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tovarine::sandbox
{

namespace fs = std::filesystem;

// Returns nothing when the file cannot be opened or a read fails; an empty file gives an empty
// string.
std::optional<std::string> readWholeFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return bytes.str();
}

bool writeWholeFile (const std::string& path, const std::string& bytes)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
    out.close();
    // The stream state after close also reflects a failed flush, so a short or unwritten file
    // reports false.
    return static_cast<bool> (out);
}

MediaCache::MediaCache (const Catalogue& c, std::string f) : catalogue (c), folder (std::move (f)) {}

std::string MediaCache::wavFileName (const SampleRecord& sample)
{
    return sample.title + ".wav";
}

std::optional<std::string> MediaCache::ensure (const std::string& relativePath, const std::function<bool (const std::string&)>& make)
{
    const auto path = (fs::path (folder) / relativePath).string();
    {
        std::unique_lock<std::mutex> guard (lock);
        // Waits while another thread renders this path. Afterwards the file either exists and is
        // returned, or that render failed, and this thread claims the path and tries again.
        finished.wait (guard, [&] { return rendering.count (path) == 0; });
        std::error_code ec;
        if (fs::is_regular_file (path, ec))
            return path;
        rendering.insert (path);
    }

    // Written under a temporary name and renamed, so a reader never sees half a file.
    static std::atomic<int> counter { 0 };
    std::error_code ec;
    fs::create_directories (fs::path (path).parent_path(), ec);
    // The counter gives each attempt its own temporary name, such as audio/7.wav.part12, so a
    // retry never collides with a leftover from an earlier attempt.
    const auto temporary = path + ".part" + std::to_string (++counter);
    bool ok = make (temporary);
    if (ok)
        fs::rename (temporary, path, ec), ok = ! ec;
    if (! ok)
        fs::remove (temporary, ec);

    {
        std::lock_guard<std::mutex> guard (lock);
        // The path leaves the set before notify_all, so woken waiters find it free and recheck the
        // disk.
        rendering.erase (path);
    }
    finished.notify_all();
    return ok ? std::optional<std::string> (path) : std::nullopt;
}

std::optional<std::string> MediaCache::sampleWav (const SampleRecord& sample)
{
    return ensure ("audio/" + std::to_string (sample.id) + ".wav", [&sample] (const std::string& temporary)
    {
        const auto bytes = encodeWav (Synth::render (sample));
        return ! bytes.empty() && writeWholeFile (temporary, bytes);
    });
}

std::optional<std::string> MediaCache::preview (const SampleRecord& sample, const std::string& extension)
{
    // WAV previews share the same file that downloads and pack archives use; any extension other
    // than wav, mp3 or ogg gets nothing.
    if (extension == "wav")
        return sampleWav (sample);
    if (extension != "mp3" && extension != "ogg")
        return std::nullopt;
    return ensure ("audio/" + std::to_string (sample.id) + "." + extension, [&sample, &extension] (const std::string& temporary)
    {
        const auto audio = Synth::render (sample);
        // The Ogg stream's serial seed comes from the sample's voice seed, so it depends only on
        // the sample.
        const auto bytes = extension == "mp3" ? encodeMp3 (audio) : encodeOgg (audio, sample.voiceSeed);
        return ! bytes.empty() && writeWholeFile (temporary, bytes);
    });
}

std::optional<std::string> MediaCache::artwork (const PackRecord& pack)
{
    return ensure ("artwork/" + std::to_string (pack.id) + ".png", [&pack] (const std::string& temporary)
    {
        // Each pack id maps to its own seed (id times 7919 plus a fixed offset), so each pack gets
        // its own 256-pixel image.
        const auto bytes = encodeArtworkPng (0x5eed0000ull + static_cast<std::uint64_t> (pack.id) * 7919u, 256);
        return ! bytes.empty() && writeWholeFile (temporary, bytes);
    });
}

std::optional<std::string> MediaCache::packArchive (const PackRecord& pack)
{
    // Render the members first, outside the archive's own render slot.
    std::vector<std::pair<std::string, std::string>> members;   // path on disk, name in the archive
    // Members are rendered through their own ensure calls before the archive's path is claimed, so
    // the archive's slot is never held while sample renders run. If any member cannot be made, the
    // whole archive fails.
    for (auto id : pack.sampleIds)
    {
        const auto* sample = catalogue.sample (id);
        const auto wav = sampleWav (*sample);
        if (! wav)
            return std::nullopt;
        // Pairs each cached file on disk with the name slug/title.wav inside the archive.
        members.emplace_back (*wav, pack.slug + "/" + wavFileName (*sample));
    }

    return ensure ("packs/" + std::to_string (pack.id) + ".zip", [&members] (const std::string& temporary)
    {
        int error = 0;
        zip_t* archive = zip_open (temporary.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (archive == nullptr)
            return false;
        for (const auto& [path, name] : members)
        {
            zip_source_t* source = zip_source_file (archive, path.c_str(), 0, -1);
            if (source == nullptr)
            {
                zip_discard (archive);
                return false;
            }
            // ZIP_FL_OVERWRITE lets a later member with the same name replace an earlier one
            // instead of failing the add.
            const auto index = zip_file_add (archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0)
            {
                // The source is freed here only because the add failed; after a successful add the
                // archive owns it.
                zip_source_free (source);
                zip_discard (archive);
                return false;
            }
            // PCM barely compresses; storing keeps the first download quick.
            zip_set_file_compression (archive, static_cast<zip_uint64_t> (index), ZIP_CM_STORE, 0);
        }
        // zip_close writes the archive to the temporary path; a nonzero result fails the render,
        // and ensure then deletes the file.
        return zip_close (archive) == 0;
    });
}

} // namespace tovarine::sandbox
