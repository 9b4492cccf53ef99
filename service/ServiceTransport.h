#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tovarine
{

// The words every request shows when the service cannot be reached.
extern const char* const connectionFailedMessage;
extern const char* const requestRejectedMessage;
extern const char* const invalidResponseMessage;

// The slowest transfer that is not a stall: 8 kbit/s, far below any connection that can
// still carry a page or a preview, far above a host sending a byte now and then.
constexpr int minTransferBytesPerSecond = 1024;

// Every HTTP exchange with the marketplace, on libcurl's multi interface.
// juce::URL's own curl stream sleeps 100 ms before every connection exists, which
// would put that floor under each search, sign-in and preview; this one waits on
// curl's sockets and timers instead. Addresses and form bodies are still built and
// encoded by juce::URL, exactly as its own stream would send them.
class HttpStream final : public juce::InputStream
{
public:
    struct Options
    {
        juce::String extraHeaders;     // complete header lines, each ending in "\r\n"
        int connectionTimeoutMs = 15000;
        // A transfer moving fewer than minBytesPerSecond for stallTimeMs (whole seconds)
        // has stalled, and ends failed: a host trickling a few bytes at a time cannot hold
        // it. 0: no stall check.
        int stallTimeMs = 15000;
        int minBytesPerSecond = minTransferBytesPerSecond;
        int numRedirectsToFollow = 0;  // 0: a redirect answer comes back as it is
        // A request carrying credentials in its body must never be re-sent to
        // another host or port (a 307/308 redirect re-posts the body).
        bool sameOriginRedirectsOnly = false;
        // A body announced larger than this is refused before it is read, and one that
        // grows beyond it (no length announced) ends failed as the excess arrives. -1: none.
        juce::int64 maxBodyBytes = -1;
    };

    // Opens the request and waits for the answer's head. Returns nullptr when no
    // answer arrived (no connection, time-out, too many redirects, a refused
    // redirect, the calling job asked to stop); *statusCode then holds the last status
    // seen, or 0. A job asked to stop while reading the body sees it end, failed.
    // inPostData sends the URL's parameters form-encoded as a POST; a URL with
    // POST data of its own (withPOSTData) is posted with that body.
    static std::unique_ptr<HttpStream> open (const juce::URL& url,
                                             juce::URL::ParameterHandling handling,
                                             const Options& options,
                                             int* statusCode);

    ~HttpStream() override;

    int getStatusCode() const noexcept { return statusCode; }

    // True when the body ended with a transfer error (cut off, stalled, beyond maxBodyBytes).
    bool transferFailed();

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override { return newPosition == position; }

private:
    struct Transfer;
    explicit HttpStream (std::unique_ptr<Transfer>);

    std::unique_ptr<Transfer> transfer;
    int statusCode = 0;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HttpStream)
};

// The one JSON request of the service client: 15 s connection time-out, at most
// three redirects, body read up to 16 MiB and parsed as a JSON object or array.
// statusCode and error must be 0 and empty on entry; error is set only on failure.
// Returns the parsed value, or void with one of the three messages above.
juce::var requestJson (const juce::URL& url,
                       juce::URL::ParameterHandling handling,
                       const juce::String& extraHeaders,
                       int& statusCode,
                       juce::String& error,
                       bool sameOriginRedirectsOnly = false);

// Largest JSON answer read; any real page is far smaller.
constexpr juce::int64 maxJsonBodyBytes = 16 * 1024 * 1024;

// The service origin for this run: `overrideUrl` (the environment's TOVARINE_SERVICE_URL)
// when it is an https address, or a plain http one on this machine's loopback
// (127.0.0.0/8, ::1, localhost), as the sandbox and the tests use; anything else would
// send a user's password in the clear to another host, and gives the build's base URL.
juce::URL chooseServiceBaseUrl (const juce::String& overrideUrl, const juce::String& buildBaseUrl);

} // namespace tovarine
