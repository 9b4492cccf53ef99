#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tovarine::test
{

// What a client sent, exactly as it arrived.
struct RecordedRequest
{
    std::string method;
    std::string path;
    std::string query;   // the raw query string, parameters in the order sent
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    bool hasHeader (const std::string& name) const;
    std::string header (const std::string& name) const; // empty when absent

    // Query (or form body) parameters, percent-decoded, in the order sent.
    static std::vector<std::pair<std::string, std::string>> decodeParameters (const std::string& encoded);
    std::vector<std::pair<std::string, std::string>> queryParameters() const { return decodeParameters (query); }
    std::vector<std::pair<std::string, std::string>> formParameters() const { return decodeParameters (body); }
};

// How the server answers one path.
struct ScriptedAnswer
{
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    int delayMs = 0;                // wait before answering (cut short when the server stops)
    std::string redirectTo;         // sets "Location"; use a 3xx status with it
    int64_t announcedLength = -1;   // > body size: the body is cut off after body.size() bytes;
                                    // < body size: the whole body follows the shorter length
    bool chunked = false;           // no length announced
    int64_t generatedLength = -1;   // >= 0: a generated body of this many bytes instead of body
    int trickleBytesPerSecond = 0;  // > 0: the body goes out at this pace, a tenth each 100 ms
};

// An HTTP server on 127.0.0.1 inside the test process, on a port of its own.
// It records every request and answers each path as scripted (404 otherwise).
class LoopbackServer
{
public:
    LoopbackServer();
    ~LoopbackServer();

    int getPort() const;
    juce::URL getBaseUrl() const; // "http://127.0.0.1:<port>", no trailing slash

    // Answers requests for this path (any method, any query) with the answer.
    void answer (const std::string& path, ScriptedAnswer scripted);
    // Answers with each answer in turn; the last one repeats.
    void answerInTurn (const std::string& path, std::vector<ScriptedAnswer> answers);

    std::vector<RecordedRequest> getRequests() const;
    RecordedRequest getLastRequest() const; // empty when none arrived
    size_t getNumRequests() const;
    void clearRequests();

    // The byte at a position of a generated body, for checking what arrived. The
    // pattern repeats with a prime period, so a misplaced chunk shows.
    static char generatedByte (int64_t position)
    {
        const auto p = position % 65521;
        return (char) ('a' + (p * 7 + p / 4093) % 26);
    }

    // A port on 127.0.0.1 where nothing listens.
    static int findClosedPort();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (LoopbackServer)
};

} // namespace tovarine::test
