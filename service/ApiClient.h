#pragma once

#include "service/CatalogueRecords.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace tovarine
{

// Result of the account request.
struct AccountProfile
{
    bool ok = false;
    int statusCode = 0;
    juce::String error;
    juce::String email;
    int credits = 0;
};

// Outcome of the sign-in (token) request; message is what the user sees on failure.
struct TokenResult
{
    bool ok = false;
    juce::String message;
    juce::String token;
};

struct SampleDownloadResult
{
    bool ok = false;
    int statusCode = 0;
    juce::String error;
    juce::File file;
    bool owned = false;
};

struct PackQuote
{
    bool ok = false;
    int statusCode = 0;
    juce::String error;
    int cost = 0;
};

struct PackDownloadResult
{
    bool ok = false;
    int statusCode = 0;
    juce::String error;
    juce::File file;
    bool purchased = false;
};

struct BridgeReleaseResponse
{
    bool ok = false;
    int statusCode = 0;
    juce::String error;
    bool upgradeAvailable = false;
    juce::String latestVersion;
    juce::String message;
    // Only ever an address of the service (see isServiceAddress); empty when the service
    // named none or another, so the window falls back to the service base URL.
    juce::URL downloadUrl;
};

// What one usage event reports besides the run's session and sequence.
struct ActivityEvent
{
    juce::String sessionId;
    int sequence = 0;
    juce::String event;         // "open", "closed", "login", "logout" or "heartbeat"
    juce::String pluginFormat;  // the wrapper type's description, e.g. "VST3"
    juce::String host;          // the host's description, "Unknown" when not recognised
};

// The service client: the marketplace origin and the signed-in token.
// A value: every worker copies it. Every request blocks, so call them on worker
// threads only; any number may run at once, each on its own copy.
struct ApiClient
{
    juce::URL baseUrl;
    juce::String token;

    // Catalogue searches (worker thread).
    SearchResponse search (const juce::String& query, const SearchFilters& filters) const;
    SearchResponse searchPacks (const juce::String& query, const SearchFilters& filters) const;

    // The filter choices and tempo range the service offers (worker thread, anonymous request).
    FilterOptionsResponse filterOptions() const;

    // The signed-in account's email and credits (worker thread).
    AccountProfile accountProfile() const;

    // Whether a newer plug-in version exists (worker thread, anonymous request).
    BridgeReleaseResponse checkForRelease() const;

    // Sends one usage event; does nothing without a token. The answer is ignored (worker thread).
    void sendActivity (const juce::var& payload) const;

    juce::URL downloadEndpoint (long long soundId) const;
    juce::URL packEndpoint (long long packId) const;

    // The folder "Tovarine Sounds" in the user's Downloads folder (may not exist yet).
    static juce::File downloadFolder();

    // The already downloaded file of a sample, or an empty File. Makes no request;
    // safe on any thread. A transfer in progress, or one a crash cut short, never counts.
    static juce::File localSampleFile (long long soundId);

    // The already downloaded archive of a pack, or an empty File; as localSampleFile.
    static juce::File localPackFile (long long packId);

    // The folder a pack's archive is unpacked into: beside it, named after it without ".zip".
    static juce::File unpackedFolderFor (const juce::File& archive);

    // A pack's unpacked folder, or an empty File; as localSampleFile.
    static juce::File localPackFolder (long long packId);

    // The file unpacked from pack `packId` for the sample called `title`, or an empty File
    // when there is none or more than one could be it; as localSampleFile.
    static juce::File localPackSampleFile (long long packId, const juce::String& title);
    static constexpr int maxUnpackedFilesSearched = 20000;

    // A sample on this computer: its own download, else its file from its unpacked pack.
    static juce::File localSoundFile (long long soundId, long long packId, const juce::String& title);

    // Audio files a sample may be saved as.
    static constexpr const char* sampleFileExtensions = "wav;aif;aiff;flac;mp3;ogg";

    // Samples rendered as heard go to "Rendered" in the download folder, where no lookup
    // of a downloaded sample looks. A render's name says what it is, so the same sample,
    // tempo and transposition make the same name: "12-Kick 7 (100 BPM, +3).wav". A tempo
    // of 0 (not stretched) and a transposition of 0 are left out of the name.
    static juce::File renderFolder();
    static juce::File renderTargetFile (long long soundId, const juce::String& title, double hostTempo, int semitones);
    // A tempo as a render's name gives it: to a hundredth, without trailing zeros ("99.5").
    static juce::String tempoText (double bpm);
    // Whether `render` is a whole render of `original` as it is now (made after it was saved).
    static bool isFinishedRender (const juce::File& render, const juce::File& original);

    // Whether `file` is a partial download the previous release left: it wrote through the
    // framework's temporary files, "<id>-<name>_temp<hex>.<ext>" beside the target. Such a
    // file is never taken for a download, and goes as other leftovers do.
    static bool isPreviousReleasePartial (const juce::File& file);

    // Where a transfer into `target` writes until the file is whole: a hidden name beside
    // it that no lookup matches, different for every transfer.
    static juce::File partialFileFor (const juce::File& target);

    // Removes what transfers, renders and unpacking cut short (a crash, a killed host) left
    // in the download folder: partial files (this release's and the previous one's) and
    // staging folders in which nothing was written for partialFileMaxIdleMs. One that is
    // being written (by this or another instance) is younger than that, since a stalled
    // transfer gives up long before. Worker threads.
    static void removeStalePartialFiles();
    static constexpr juce::int64 partialFileMaxIdleMs = 15 * 60 * 1000;

    // Where a sample or pack named by the service is saved: always a direct child of
    // the download folder, whatever the service's file name holds.
    static juce::File sampleTargetFile (long long soundId, const juce::String& serviceFileName);
    static juce::File packTargetFile (long long packId, const juce::String& serviceFileName);
};

// A name from the service, an archive or the catalogue as one legal file or folder name:
// no separators, no "%", no control characters, at most 180 bytes (an extension of up to
// 16 bytes is kept). The sharp of a key stays ("F# maj"): a drag percent-encodes it.
// Any thread.
juce::String legalNameForDisk (const juce::String& name);

// legalNameForDisk before this system's own rules (Windows' device names, trailing dots):
// the same on every system, so a check on it holds on every one. Any thread.
juce::String portableNameForDisk (const juce::String& name);

// The name legalNameForDisk gave before it kept sharps, under which earlier releases
// saved and unpacked files. Any thread.
juce::String legalNameWithoutSharps (const juce::String& name);

// Each answer (the parsed body and its status) read into its record: what the request
// of the same name does after the transport. Numbers outside what the service may
// sensibly send read as missing ones. Any thread.
SearchResponse searchResponseFromJson (const juce::var& answer, int statusCode, bool packs);
FilterOptionsResponse filterOptionsFromJson (const juce::var& answer, int statusCode);
AccountProfile accountProfileFromJson (const juce::var& answer, int statusCode);
TokenResult tokenResultFromJson (const juce::var& answer, int statusCode);
PackQuote packQuoteFromJson (const juce::var& answer, int statusCode);
BridgeReleaseResponse releaseFromJson (const juce::var& answer, int statusCode, const juce::URL& serviceBaseUrl);

// Whether an address from an answer belongs to the service: https on the service's own
// host, or under the base URL in use (which may be plain http on loopback). No spaces,
// control characters or backslashes. Any thread.
bool isServiceAddress (const juce::String& address, const juce::URL& serviceBaseUrl);

// Pages of search results (40 a page) that hold `count` matches; none for 0 or fewer.
int pageCountFor (int count);

// The header line that presents the token; empty when the token is empty.
juce::String authorizationHeader (const juce::String& token);

// The activity payload: exactly session_id, sequence, event, plugin_version,
// plugin_format, os_version, architecture, host, in that order.
juce::var makeActivityPayload (const ActivityEvent& event);

// Exchanges email and password for a token (worker thread). The password is taken
// by value and released as soon as the request returns; it is never logged or stored.
TokenResult requestToken (const juce::URL& baseUrl, const juce::String& email, juce::String password);

// What a download may take. A body larger than its ceiling is refused, when announced
// before a byte is written, else as the excess arrives; an announced length is also the
// most that is read. Nothing is bought while the download folder's volume has less than
// the reserve free, and a transfer stops rather than leave less.
struct DownloadLimits
{
    juce::int64 maxSampleBytes = juce::int64 (1) << 30;     // one sample file
    // The service quotes no size for a pack: its archive may be as large as a pack may
    // unpack to (UnpackLimits::maxTotalBytes), audio barely compressing.
    juce::int64 maxPackBytes = juce::int64 (8) << 30;
    juce::int64 diskReserveBytes = juce::int64 (256) << 20;
    // Free bytes on the download folder's volume (a test gives a volume of its own).
    std::function<juce::int64()> bytesFree = [] { return ApiClient::downloadFolder().getBytesFreeOnVolume(); };
};

// Buys (or re-authorises) a sample and saves it into the download folder (worker thread).
// onProgress receives -1 when the length is unknown, else 0 .. 0.99.
SampleDownloadResult downloadSampleFile (const ApiClient& client, long long soundId,
                                         const std::function<void (double)>& onProgress,
                                         const DownloadLimits& limits = {});

// The price of a pack in credits (worker thread).
PackQuote quotePack (const ApiClient& client, long long packId);

// Buys a pack for the quoted cost and saves its archive into the download folder (worker thread).
PackDownloadResult downloadPackFile (const ApiClient& client, long long packId, int cost,
                                     const std::function<void (double)>& onProgress,
                                     const DownloadLimits& limits = {});

} // namespace tovarine
