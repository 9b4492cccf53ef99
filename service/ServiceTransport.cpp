/*
 * Sends every HTTP request of the service client through libcurl's multi interface and wraps the
 * answer as a juce::InputStream. HttpStream::open builds a Transfer (curl handles, header list,
 * request body, receive buffer) and pumps curl until the first body bytes arrive or the transfer
 * ends. Only then does it decide whether an answer exists. Later reads drain Transfer::pending and
 * pump again only when it is empty, so curl runs on the reading thread only. requestJson layers
 * fixed limits and JSON parsing over one stream, and chooseServiceBaseUrl uses Origin and
 * isLoopbackHost to vet an override address.
 */
#include "service/ServiceTransport.h"

#include "service/BackgroundJobs.h"
#include "service/JsonAnswer.h"

#include <curl/curl.h>

#ifdef _WIN32
 #include <ws2tcpip.h> // curl.h's sockets header there
#else
 #include <arpa/inet.h>
#endif

#include <algorithm>
#include <cstring>
#include <vector>

namespace tovarine
{

const char* const connectionFailedMessage = "Unable to connect to Tovarine Sounds. Check your internet connection and try again.";
const char* const requestRejectedMessage = "The server rejected the request.";
const char* const invalidResponseMessage = "The server returned an invalid response.";

namespace
{

// The function-local static runs curl_global_init once, on the first request, with the language
// making that initialisation thread-safe; its result is not checked here.
void initialiseCurlOnce()
{
    static const bool initialised = (curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK);
    juce::ignoreUnused (initialised);
}

// The parameters of a URL, form-encoded the way juce::URL encodes them.
juce::String formEncodedParameters (const juce::URL& url)
{
    const auto& names = url.getParameterNames();
    const auto& values = url.getParameterValues();
    juce::String encoded;

    for (int i = 0; i < names.size(); ++i)
    {
        if (i > 0)
            encoded << '&';

        encoded << juce::URL::addEscapeChars (names[i], true);

        if (values[i].isNotEmpty())
            encoded << '=' << juce::URL::addEscapeChars (values[i], true);
    }

    return encoded;
}

struct Origin
{
    std::string scheme, host, port;

    bool operator== (const Origin& other) const
    {
        return scheme == other.scheme && host == other.host && port == other.port;
    }

    // An address curl cannot parse leaves all three fields empty, which chooseServiceBaseUrl
    // treats as unusable and beforeRequest never matches.
    static Origin of (const char* address)
    {
        Origin origin;
        auto* handle = curl_url();

        if (handle != nullptr && curl_url_set (handle, CURLUPART_URL, address, 0) == CURLUE_OK)
        {
            // Gives an empty string for a part the address lacks, and frees curl's copy in every
            // case.
            auto part = [handle] (CURLUPart which, unsigned int flags)
            {
                char* text = nullptr;
                std::string result;

                if (curl_url_get (handle, which, &text, flags) == CURLUE_OK && text != nullptr)
                    result = text;

                curl_free (text);
                return result;
            };

            origin.scheme = part (CURLUPART_SCHEME, 0);
            origin.host = juce::String (part (CURLUPART_HOST, 0)).toLowerCase().toStdString();
            origin.port = part (CURLUPART_PORT, CURLU_DEFAULT_PORT);
        }

        curl_url_cleanup (handle);
        return origin;
    }
};

bool isLoopbackHost (const std::string& host)
{
    const auto name = juce::String (host).toLowerCase();

    if (name == "localhost")
        return true;

    // The parser writes every IPv4 form (127.1, 0x7f.0.0.1) as four decimal parts.
    in_addr v4 {};

    if (inet_pton (AF_INET, name.toRawUTF8(), &v4) == 1)
        return (ntohl (v4.s_addr) >> 24) == 127;

    in6_addr v6 {};
    const auto bare = name.startsWithChar ('[') && name.endsWithChar (']') ? name.substring (1, name.length() - 1) : name;
    return inet_pton (AF_INET6, bare.toRawUTF8(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK (&v6);
}

} // namespace

juce::URL chooseServiceBaseUrl (const juce::String& overrideUrl, const juce::String& buildBaseUrl)
{
    const auto candidate = overrideUrl.trim();

    if (candidate.isNotEmpty())
    {
        const auto origin = Origin::of (candidate.toRawUTF8());

        if (! origin.host.empty() && (origin.scheme == "https" || (origin.scheme == "http" && isLoopbackHost (origin.host))))
            return juce::URL (candidate);
    }

    return juce::URL (buildBaseUrl);
}

// Owns everything one request needs and frees it in its destructor. The body is kept here because
// CURLOPT_POSTFIELDS points at it rather than copying it, so it must live as long as the easy
// handle.
struct HttpStream::Transfer
{
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headerList = nullptr;
    std::string address;
    juce::MemoryBlock body;
    Origin origin;
    bool sameOriginOnly = false;
    bool redirectRefused = false;

    // Received bytes not yet read. Bounded by what one curl_multi_perform call
    // delivers, since the stream only pumps curl when this is empty.
    std::vector<char> pending;
    size_t pendingStart = 0;
    bool receivedBody = false;
    juce::int64 bodyBytes = 0;
    juce::int64 maxBodyBytes = -1;

    bool finished = false;
    bool stopped = false; // the job asked to stop
    CURLcode result = CURLE_OK;

    static constexpr int pollSliceMs = 50;

    // The easy handle is removed from the multi handle before either is cleaned up.
    ~Transfer()
    {
        if (multi != nullptr && easy != nullptr)
            curl_multi_remove_handle (multi, easy);

        if (easy != nullptr)
            curl_easy_cleanup (easy);

        if (multi != nullptr)
            curl_multi_cleanup (multi);

        // The body may hold a password and the header lines a token: leave no copy behind.
        for (auto* line = headerList; line != nullptr; line = line->next)
            std::memset (line->data, 0, std::strlen (line->data));

        curl_slist_free_all (headerList);
        if (! body.isEmpty())
            body.fillWith (0);
    }

    size_t pendingSize() const noexcept { return pending.size() - pendingStart; }

    // Any unread bytes stay in place and new ones are appended after them. The buffer is reset
    // only once fully drained. With maxBodyBytes 100 and 90 already counted, a 20-byte chunk gives
    // 110 > 100, so it answers 0 and curl ends with a write error.
    static size_t onBody (char* data, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<Transfer*> (user);
        const auto bytes = size * count;

        // Answering with fewer bytes than were given ends the transfer as failed. The
        // library checks only an announced length against the limit.
        if (self.maxBodyBytes >= 0 && self.bodyBytes + (juce::int64) bytes > self.maxBodyBytes)
            return 0;

        self.bodyBytes += (juce::int64) bytes;

        if (self.pendingStart == self.pending.size())
        {
            self.pending.clear();
            self.pendingStart = 0;
        }

        self.pending.insert (self.pending.end(), data, data + bytes);
        self.receivedBody = true;
        return bytes;
    }

    // Called before every request of a redirect chain is sent.
    static int beforeRequest (void* user, char*, char*, int, int)
    {
        auto& self = *static_cast<Transfer*> (user);

        if (! self.sameOriginOnly)
            return CURL_PREREQFUNC_OK;

        char* current = nullptr;
        curl_easy_getinfo (self.easy, CURLINFO_EFFECTIVE_URL, &current);

        if (current != nullptr && Origin::of (current) == self.origin)
            return CURL_PREREQFUNC_OK;

        self.redirectRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }

    // Drives curl until some body bytes are waiting or the transfer has ended. A job that
    // is asked to stop ends its transfer within one poll slice.
    void pumpUntilDataOrEnd()
    {
        while (! finished && pendingSize() == 0)
        {
            if (BackgroundJobs::shouldStop())
            {
                finished = true;
                stopped = true;
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }

            int running = 0;

            // A multi-level failure is recorded as a failed easy result, so transferFailed reports
            // it like any other transfer error.
            if (curl_multi_perform (multi, &running) != CURLM_OK)
            {
                finished = true;
                result = CURLE_FAILED_INIT;
                break;
            }

            int queued = 0;

            while (auto* message = curl_multi_info_read (multi, &queued))
            {
                if (message->msg == CURLMSG_DONE)
                {
                    finished = true;
                    result = message->data.result;
                }
            }

            if (finished || pendingSize() > 0)
                break;

            // Waits on curl's own sockets and timers; returns as soon as either fires.
            int readyDescriptors = 0;
            curl_multi_poll (multi, nullptr, 0, pollSliceMs, &readyDescriptors);
        }
    }

    // Returns 0 while no status line has arrived.
    int responseCode() const
    {
        long code = 0;
        curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code);
        return (int) code;
    }
};

// Builds the address and body the way juce::URL would, sets curl's options, then pumps until the
// head and first bytes arrive. It returns nullptr whenever no usable status code results. On every
// early return the Transfer destructor frees whatever was already created.
std::unique_ptr<HttpStream> HttpStream::open (const juce::URL& url,
                                              juce::URL::ParameterHandling handling,
                                              const Options& options,
                                              int* statusCodeOut)
{
    initialiseCurlOnce();

    auto setStatus = [statusCodeOut] (int code)
    {
        if (statusCodeOut != nullptr)
            *statusCodeOut = code;
    };

    setStatus (0);

    auto transfer = std::make_unique<Transfer>();
    const bool parametersInBody = handling == juce::URL::ParameterHandling::inPostData;
    // A URL carrying its own POST data is posted even with inAddress handling.
    const bool isPost = parametersInBody || ! url.getPostDataAsMemoryBlock().isEmpty();

    // With inPostData the parameters are left out of the address, since they go into the body
    // instead.
    transfer->address = url.toString (! parametersInBody).toStdString();
    transfer->origin = Origin::of (transfer->address.c_str());
    transfer->sameOriginOnly = options.sameOriginRedirectsOnly;
    transfer->maxBodyBytes = options.maxBodyBytes;

    if (isPost)
    {
        if (parametersInBody)
        {
            const auto form = formEncodedParameters (url);
            transfer->body.append (form.toRawUTF8(), form.getNumBytesAsUTF8());
        }

        // Any POST data of the URL's own follows the form-encoded parameters in the same body.
        transfer->body.append (url.getPostDataAsMemoryBlock().getData(), url.getPostDataAsMemoryBlock().getSize());
    }

    // Lines are trimmed, which drops their "\r\n" ending, because curl adds its own line ends;
    // blank lines are skipped.
    for (const auto& line : juce::StringArray::fromLines (options.extraHeaders))
        if (line.trim().isNotEmpty())
            transfer->headerList = curl_slist_append (transfer->headerList, line.trim().toRawUTF8());

    // No "Expect: 100-continue" round trip before a body.
    transfer->headerList = curl_slist_append (transfer->headerList, "Expect:");

    transfer->easy = curl_easy_init();
    transfer->multi = curl_multi_init();

    if (transfer->easy == nullptr || transfer->multi == nullptr)
        return nullptr;

    auto* easy = transfer->easy;

    curl_easy_setopt (easy, CURLOPT_URL, transfer->address.c_str());
    // Keeps curl from using signals for its time-outs, since requests run on worker threads.
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    // Only http and https are allowed, both for the first request and for every redirect target.
    curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (easy, CURLOPT_USERAGENT, "Tovarine Bridge");
    curl_easy_setopt (easy, CURLOPT_HTTPHEADER, transfer->headerList);
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt (easy, CURLOPT_PREREQFUNCTION, &Transfer::beforeRequest);
    curl_easy_setopt (easy, CURLOPT_PREREQDATA, transfer.get());

    if (options.connectionTimeoutMs > 0)
        curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) options.connectionTimeoutMs);

    if (options.stallTimeMs > 0)
    {
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, (long) juce::jmax (1, options.minBytesPerSecond));
        // curl counts the stall window in whole seconds, so milliseconds are rounded up: 15000
        // gives 15, and 1500 gives 2.
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, (long) ((options.stallTimeMs + 999) / 1000));
    }

    if (options.numRedirectsToFollow > 0)
    {
        curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt (easy, CURLOPT_MAXREDIRS, (long) options.numRedirectsToFollow);
    }

    // This refuses only a body whose length is announced; onBody enforces the same limit on bodies
    // that arrive without one.
    if (options.maxBodyBytes >= 0)
        curl_easy_setopt (easy, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) options.maxBodyBytes);

    if (isPost)
    {
        curl_easy_setopt (easy, CURLOPT_POST, 1L);
        curl_easy_setopt (easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) transfer->body.getSize());
        // An empty body still gets a non-null pointer, consistent with its size of 0.
        curl_easy_setopt (easy, CURLOPT_POSTFIELDS, transfer->body.isEmpty() ? "" : transfer->body.getData());
    }

    if (curl_multi_add_handle (transfer->multi, easy) != CURLM_OK)
        return nullptr;

    // Returns once body bytes are waiting or the transfer has ended, so by then the status line
    // has either arrived or never will.
    transfer->pumpUntilDataOrEnd();

    // A refused redirect or a stop request forces 0, even though curl may already hold the
    // redirect's status.
    const auto code = transfer->redirectRefused || transfer->stopped ? 0 : transfer->responseCode();
    setStatus (code);

    // A failed transfer with no body counts as no answer when no status arrived, when redirects
    // ran out (a 302 loop reports 302 here), or when a callback aborted it. A failure after some
    // body bytes still yields a stream, and the reader then sees transferFailed.
    const bool noAnswer = transfer->finished && transfer->result != CURLE_OK && ! transfer->receivedBody
                          && (code == 0 || transfer->result == CURLE_TOO_MANY_REDIRECTS
                              || transfer->result == CURLE_ABORTED_BY_CALLBACK);

    if (noAnswer || code == 0)
        return nullptr;

    std::unique_ptr<HttpStream> stream (new HttpStream (std::move (transfer)));
    stream->statusCode = code;
    return stream;
}

HttpStream::HttpStream (std::unique_ptr<Transfer> t) : transfer (std::move (t)) {}

HttpStream::~HttpStream() = default;

// This is also true after a stop request, and after a write refused by the body limit.
bool HttpStream::transferFailed()
{
    return transfer->finished && transfer->result != CURLE_OK;
}

// Gives -1 when the answer announced no length.
juce::int64 HttpStream::getTotalLength()
{
    curl_off_t length = -1;

    if (curl_easy_getinfo (transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return -1;

    return (juce::int64) length;
}

// This may block, pumping curl until bytes arrive or the transfer ends.
bool HttpStream::isExhausted()
{
    transfer->pumpUntilDataOrEnd();
    return transfer->finished && transfer->pendingSize() == 0;
}

// Returns as soon as anything has been copied rather than filling the buffer. It blocks only when
// nothing is waiting, and 0 means the body ended, cleanly or not.
int HttpStream::read (void* destBuffer, int maxBytesToRead)
{
    auto* dest = static_cast<char*> (destBuffer);
    int copied = 0;

    while (copied < maxBytesToRead)
    {
        if (transfer->pendingSize() == 0)
        {
            // Hand back what is already here rather than wait for more.
            if (copied > 0)
                break;

            transfer->pumpUntilDataOrEnd();

            if (transfer->pendingSize() == 0)
                break;
        }

        const auto chunk = std::min ((size_t) (maxBytesToRead - copied), transfer->pendingSize());
        std::memcpy (dest + copied, transfer->pending.data() + transfer->pendingStart, chunk);
        transfer->pendingStart += chunk;
        copied += (int) chunk;
    }

    // The position only moves forward, which is why setPosition accepts only the current position.
    position += copied;
    return copied;
}

// Any failure to get a stream, including a refused redirect, is reported as a connection failure.
// A JSON answer with a 4xx or 5xx status is still returned, and the caller checks statusCode.
juce::var requestJson (const juce::URL& url,
                       juce::URL::ParameterHandling handling,
                       const juce::String& extraHeaders,
                       int& statusCode,
                       juce::String& error,
                       bool sameOriginRedirectsOnly)
{
    HttpStream::Options options;
    options.extraHeaders = extraHeaders;
    options.connectionTimeoutMs = 15000;
    options.stallTimeMs = 15000;
    options.numRedirectsToFollow = 3;
    options.sameOriginRedirectsOnly = sameOriginRedirectsOnly;
    options.maxBodyBytes = maxJsonBodyBytes;

    juce::var parsed;

    {
        auto stream = HttpStream::open (url, handling, options, &statusCode);

        if (stream == nullptr)
        {
            error = connectionFailedMessage;
            return {};
        }

        juce::MemoryOutputStream body;
        // Asking for one byte more than the limit reveals an oversized body: 16 MiB + 1 copied
        // bytes marks it as incomplete.
        const auto copied = body.writeFromInputStream (*stream, maxJsonBodyBytes + 1);
        const bool complete = copied <= maxJsonBodyBytes && ! stream->transferFailed();

        if (complete)
            parsed = parseJsonAnswer (body.getData(), body.getDataSize());
    }

    // An unparsable, truncated or failed body gives "rejected" when the status was 400 or above
    // (for example a 500 with an HTML page) and "invalid response" otherwise.
    if (parsed.isVoid())
    {
        error = statusCode >= 400 ? requestRejectedMessage : invalidResponseMessage;
        return {};
    }

    return parsed;
}

} // namespace tovarine
