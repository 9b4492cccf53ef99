#include "service/ApiClient.h"

#include "service/JsonAnswer.h"
#include "service/ServiceTransport.h"

#include <algorithm>

namespace tovarine
{

namespace
{

constexpr int transferBufferBytes = 65536;
constexpr juce::int64 maxPackCredits = 1000000;
// How often a transfer looks again at the free space it leaves.
constexpr juce::int64 roomCheckBytes = juce::int64 (8) << 20;

const char* const noRoomMessage = "Not enough free disk space in Downloads/Tovarine Sounds. Free some space and try again; "
                                  "no credits were spent.";

bool hasRoomFor (const DownloadLimits& limits, juce::int64 bytes)
{
    return limits.bytesFree() >= bytes;
}

// Copies the body through a fixed buffer, reporting progress when the length is
// known. Returns the bytes copied, or -1 when a write failed or, looked at every
// roomCheckBytes, hasRoom answered false.
juce::int64 transferDownload (juce::InputStream& in, juce::OutputStream& out, const std::function<void (double)>& onProgress,
                              const std::function<bool()>& hasRoom)
{
    const auto total = in.getTotalLength();

    if (onProgress)
        onProgress (total > 0 ? 0.0 : -1.0);

    juce::HeapBlock<char> buffer ((size_t) transferBufferBytes);
    juce::int64 copied = 0;

    for (;;)
    {
        int filled = 0;

        while (filled < transferBufferBytes)
        {
            const auto bytesRead = in.read (buffer + filled, transferBufferBytes - filled);

            if (bytesRead < 0)
                return copied;

            if (bytesRead == 0)
                break;

            filled += bytesRead;
        }

        if (filled == 0)
            return copied;

        if (! out.write (buffer, (size_t) filled))
            return -1;

        if (copied / roomCheckBytes != (copied + filled) / roomCheckBytes && ! hasRoom())
            return -1;

        copied += filled;

        if (total > 0 && onProgress)
            onProgress (std::min ((double) copied / (double) total, 0.99));
    }
}

// Fetches the file into a partial file beside the target and moves it into place only
// when it arrived whole; an existing target is never touched otherwise. Until then no
// lookup takes the partial file for the download, and a crash leaves only a partial file.
// A body beyond maxBytes is refused (announced, or as it arrives), and so is one that
// would leave less than the limits' reserve free on the volume.
bool saveDownload (const juce::URL& endpoint, const juce::String& token, const juce::File& target,
                   const std::function<void (double)>& onProgress, int& statusCode, juce::int64 maxBytes,
                   const DownloadLimits& limits)
{
    const auto partial = ApiClient::partialFileFor (target);

    // Gone on every path that does not move it into place.
    const struct RemovePartial
    {
        juce::File file;
        ~RemovePartial() { file.deleteFile(); }
    } removePartial { partial };

    bool complete = false;

    {
        juce::FileOutputStream out (partial);

        if (out.failedToOpen())
            return false;

        HttpStream::Options options;
        options.extraHeaders = authorizationHeader (token);
        options.connectionTimeoutMs = 30000;
        options.stallTimeMs = 30000;
        options.numRedirectsToFollow = 0;
        options.maxBodyBytes = maxBytes;

        auto in = HttpStream::open (endpoint, juce::URL::ParameterHandling::inAddress, options, &statusCode);

        if (in == nullptr || statusCode != 200)
            return false;

        // An announced length must fit, beside the reserve, before anything is written.
        const auto announced = in->getTotalLength();

        if (announced > maxBytes || ! hasRoomFor (limits, juce::jmax (announced, (juce::int64) 0) + limits.diskReserveBytes))
            return false;

        const auto copied = transferDownload (*in, out, onProgress,
                                              [&limits] { return hasRoomFor (limits, limits.diskReserveBytes); });
        out.flush();

        const bool wholeBody = announced >= 0 ? copied == announced : in->isExhausted();

        // A body cut off mid-way also ends the stream, so the transfer's own verdict counts too.
        complete = copied >= 1 && out.getStatus().wasOk() && wholeBody && ! in->transferFailed();
    }

    // A rename over the target: it is whole before or after, never in between.
    return complete && partial.replaceFileIn (target);
}

bool isConnectionFailure (int statusCode)
{
    return statusCode <= 0 || statusCode >= 500;
}

} // namespace

SampleDownloadResult downloadSampleFile (const ApiClient& client, long long soundId,
                                         const std::function<void (double)>& onProgress, const DownloadLimits& limits)
{
    SampleDownloadResult result;

    if (! ApiClient::downloadFolder().createDirectory().wasOk())
    {
        result.error = "Cannot create Downloads/Tovarine Sounds. Check folder permissions.";
        return result;
    }

    // Nothing is bought that could not be saved.
    if (! hasRoomFor (limits, limits.diskReserveBytes))
    {
        result.error = noRoomMessage;
        return result;
    }

    ApiClient::removeStalePartialFiles();

    const auto endpoint = client.downloadEndpoint (soundId);
    juce::String transportError;
    const auto answer = requestJson (endpoint.withParameter ("download", "1"), juce::URL::ParameterHandling::inPostData,
                                     authorizationHeader (client.token), result.statusCode, transportError);
    auto* object = answer.getDynamicObject();

    if (result.statusCode == 200 && object != nullptr && object->hasProperty ("filename"))
    {
        result.owned = true;

        const auto existing = ApiClient::localSampleFile (soundId);

        if (existing.existsAsFile())
        {
            result.ok = true;
            result.file = existing;
            return result;
        }

        const auto target = ApiClient::sampleTargetFile (soundId, object->getProperty ("filename").toString());

        if (saveDownload (endpoint, client.token, target, onProgress, result.statusCode, limits.maxSampleBytes, limits))
        {
            result.ok = true;
            result.file = target;
        }
        else
        {
            result.error = "File could not be saved. Retry the download; your sample is already owned.";
        }

        return result;
    }

    if (result.statusCode == 402)
        result.error = "Not enough credits. Top up on " + client.baseUrl.getDomain() + ".";
    else if (result.statusCode == 401 || result.statusCode == 403)
        result.error = "Please sign in again to download.";
    else if (! isConnectionFailure (result.statusCode))
        result.error = "Download unavailable. Please try again; an owned sample will not cost another credit.";
    else
        result.error = connectionFailedMessage;

    return result;
}

PackQuote quotePack (const ApiClient& client, long long packId)
{
    int statusCode = 0;
    juce::String transportError;
    const auto answer = requestJson (client.packEndpoint (packId).withParameter ("quote", "1"),
                                     juce::URL::ParameterHandling::inAddress, authorizationHeader (client.token),
                                     statusCode, transportError);
    return packQuoteFromJson (answer, statusCode);
}

PackQuote packQuoteFromJson (const juce::var& answer, int statusCode)
{
    PackQuote quote;
    quote.statusCode = statusCode;
    auto* object = answer.getDynamicObject();

    // A price that is no sane count of credits is no price: nothing is offered for it.
    const auto credits = object != nullptr && object->hasProperty ("credits")
                             ? wholeNumberIn (object->getProperty ("credits"), 0, maxPackCredits)
                             : std::nullopt;

    if (quote.statusCode == 200 && credits.has_value())
    {
        quote.ok = true;
        quote.cost = (int) *credits;
    }
    else
    {
        quote.error = isConnectionFailure (quote.statusCode) ? juce::String (connectionFailedMessage)
                                                             : juce::String ("Cannot get pack cost. Please sign in and try again.");
    }

    return quote;
}

PackDownloadResult downloadPackFile (const ApiClient& client, long long packId, int cost,
                                     const std::function<void (double)>& onProgress, const DownloadLimits& limits)
{
    PackDownloadResult result;

    if (! ApiClient::downloadFolder().createDirectory().wasOk())
    {
        result.error = "Cannot create Tovarine Sounds download folder.";
        return result;
    }

    if (! hasRoomFor (limits, limits.diskReserveBytes))
    {
        result.error = noRoomMessage;
        return result;
    }

    ApiClient::removeStalePartialFiles();

    const auto endpoint = client.packEndpoint (packId);
    juce::String transportError;
    const auto answer = requestJson (endpoint.withParameter ("credits", juce::String (cost)),
                                     juce::URL::ParameterHandling::inPostData, authorizationHeader (client.token),
                                     result.statusCode, transportError);
    auto* object = answer.getDynamicObject();

    if (result.statusCode == 200 && object != nullptr && object->hasProperty ("filename"))
    {
        result.purchased = true;
        result.file = ApiClient::packTargetFile (packId, object->getProperty ("filename").toString());

        if (saveDownload (endpoint, client.token, result.file, onProgress, result.statusCode, limits.maxPackBytes, limits))
            result.ok = true;
        else
            result.error = "Pack purchased, but saving failed. Retry for no extra credits.";

        return result;
    }

    if (isConnectionFailure (result.statusCode))
        result.error = connectionFailedMessage;
    else if (object != nullptr)
        result.error = object->getProperty ("detail").toString();

    if (result.error.isEmpty())
        result.error = "Pack purchase failed. Please try again.";

    return result;
}

} // namespace tovarine
