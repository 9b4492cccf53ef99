#pragma once

#include "Catalogue.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tovarine::sandbox
{

// Audio, artwork and pack archives, rendered on first request and kept in the data folder, so later
// requests are served from disk. Safe to call from any number of request threads: one render per file.
class MediaCache
{
public:
    MediaCache (const Catalogue& catalogue, std::string folder);

    // Each returns the path of the finished file, or nothing when it could not be made.
    std::optional<std::string> preview (const SampleRecord& sample, const std::string& extension);
    std::optional<std::string> sampleWav (const SampleRecord& sample);
    std::optional<std::string> artwork (const PackRecord& pack);
    std::optional<std::string> packArchive (const PackRecord& pack);

    static std::string wavFileName (const SampleRecord& sample);

private:
    std::optional<std::string> ensure (const std::string& relativePath, const std::function<bool (const std::string& temporaryPath)>& make);

    const Catalogue& catalogue;
    std::string folder;
    std::mutex lock;
    std::condition_variable finished;
    std::set<std::string> rendering;
};

std::optional<std::string> readWholeFile (const std::string& path);
bool writeWholeFile (const std::string& path, const std::string& bytes);

} // namespace tovarine::sandbox
