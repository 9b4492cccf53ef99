/*
 * Runs an HTTP server on a loopback port in a background thread for tests. Every GET, POST, PUT
 * and DELETE goes to one handler. The handler records the request and replies with the answer
 * scripted for its path. Tests script answers with answer or answerInTurn and then read back the
 * recorded requests. Both kinds of state sit in Impl behind one mutex, shared between the test
 * thread and the server's workers. A scripted answer can delay, redirect, trickle its body,
 * generate a patterned body, announce a wrong length or send chunks. Destruction raises a stopping
 * flag that cuts any waiting answer short, then stops and joins the server thread.
 */
#include "LoopbackServer.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tovarine::test
{

namespace
{

// Generated bodies repeat with a prime period, so a chunk that lands in the wrong
// place shows up in a byte comparison.
constexpr size_t patternPeriod = 65521;

// The table holds two periods, so a write from any offset can read one full period contiguously.
// For example, offset 70000 starts at 4479 and a chunk of up to 65521 bytes ends within 131042.
const std::vector<char>& patternTable()
{
    static const std::vector<char> table = []
    {
        std::vector<char> bytes (2 * patternPeriod);

        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = LoopbackServer::generatedByte ((int64_t) (i % patternPeriod));

        return bytes;
    }();

    return table;
}

// Returns a hex digit's value, or -1 for any other character.
int hexValue (char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding: '+' becomes a space and "%41" becomes 'A'. A '%' not followed by two hex digits
// is kept as it stands.
std::string percentDecode (const std::string& text)
{
    std::string decoded;

    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '+')
        {
            decoded += ' ';
        }
        else if (text[i] == '%' && i + 2 < text.size() && hexValue (text[i + 1]) >= 0 && hexValue (text[i + 2]) >= 0)
        {
            decoded += (char) (hexValue (text[i + 1]) * 16 + hexValue (text[i + 2]));
            i += 2;
        }
        else
        {
            decoded += text[i];
        }
    }

    return decoded;
}

// The characters are cast to unsigned char before tolower, because tolower is undefined for
// negative char values.
bool equalsIgnoringCase (const std::string& a, const std::string& b)
{
    return a.size() == b.size()
           && std::equal (a.begin(), a.end(), b.begin(), [] (char x, char y) { return std::tolower ((unsigned char) x) == std::tolower ((unsigned char) y); });
}

} // namespace

// Header names are compared without regard to letter case.
bool RecordedRequest::hasHeader (const std::string& name) const
{
    return std::any_of (headers.begin(), headers.end(), [&name] (const auto& h) { return equalsIgnoringCase (h.first, name); });
}

// Returns the first matching header's value, or an empty string when there is none.
std::string RecordedRequest::header (const std::string& name) const
{
    for (const auto& h : headers)
        if (equalsIgnoringCase (h.first, name))
            return h.second;

    return {};
}

// The query is split on '&' before each side is decoded, so an encoded "%26" stays inside its
// value. Empty pairs are skipped, and a pair with no '=' gets an empty value. For example,
// "a=1&&b" gives ("a","1") and ("b","").
std::vector<std::pair<std::string, std::string>> RecordedRequest::decodeParameters (const std::string& encoded)
{
    std::vector<std::pair<std::string, std::string>> parameters;
    size_t start = 0;

    while (start < encoded.size())
    {
        auto end = encoded.find ('&', start);

        if (end == std::string::npos)
            end = encoded.size();

        const auto pair = encoded.substr (start, end - start);
        const auto equals = pair.find ('=');

        if (! pair.empty())
            parameters.emplace_back (percentDecode (pair.substr (0, equals)),
                                     equals == std::string::npos ? std::string() : percentDecode (pair.substr (equals + 1)));

        start = end + 1;
    }

    return parameters;
}

struct LoopbackServer::Impl
{
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex lock;
    std::condition_variable stopped; // a delayed answer gives up its wait when the server stops
    bool stopping = false;
    std::vector<RecordedRequest> requests;
    std::map<std::string, std::vector<ScriptedAnswer>> answers;
    // Counts how many answers have been given for each path since it was last scripted.
    std::map<std::string, size_t> answersGiven;

    // An unscripted path gets a 404 with a JSON body. Otherwise the index is clamped to the last
    // answer, so with three answers the fourth and later requests all get the third.
    ScriptedAnswer nextAnswer (const std::string& path)
    {
        const std::lock_guard<std::mutex> guard (lock);
        auto found = answers.find (path);

        if (found == answers.end() || found->second.empty())
        {
            ScriptedAnswer missing;
            missing.status = 404;
            missing.body = "{\"detail\":\"Not found.\"}";
            return missing;
        }

        auto& given = answersGiven[path];
        const auto index = std::min (given, found->second.size() - 1);
        ++given;
        return found->second[index];
    }

    void record (const httplib::Request& request)
    {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.path = request.path;
        recorded.body = request.body;

        // The query is kept raw, as sent after '?', and is not decoded.
        const auto question = request.target.find ('?');

        if (question != std::string::npos)
            recorded.query = request.target.substr (question + 1);

        // The peer and local address entries are dropped, so the recorded headers hold only what
        // the client sent.
        for (const auto& h : request.headers)
            if (h.first != "REMOTE_ADDR" && h.first != "REMOTE_PORT" && h.first != "LOCAL_ADDR" && h.first != "LOCAL_PORT")
                recorded.headers.emplace_back (h.first, h.second);

        const std::lock_guard<std::mutex> guard (lock);
        requests.push_back (std::move (recorded));
    }

    // A body sent a little at a time, until it is whole, the client leaves or the server stops.
    void trickle (const ScriptedAnswer& scripted, httplib::Response& response)
    {
        // A non-negative generatedLength selects patterned bytes of that length. Otherwise the
        // scripted body is sent.
        const auto generated = scripted.generatedLength >= 0;
        const auto total = generated ? (size_t) scripted.generatedLength : scripted.body.size();
        // Each piece follows a 100 ms wait and is a tenth of the rate, but at least one byte,
        // giving about that rate per second. For example, 1000 bytes/s gives 100-byte pieces.
        const auto step = (size_t) std::max (1, scripted.trickleBytesPerSecond / 10);
        const auto body = scripted.body;

        auto sendPiece = [this, generated, total, step, body] (size_t offset, httplib::DataSink& sink)
        {
            {
                std::unique_lock<std::mutex> guard (lock);

                // wait_for returns true only when stopping became true, and returning false ends
                // the transfer.
                if (stopped.wait_for (guard, std::chrono::milliseconds (100), [this] { return stopping; }))
                    return false;
            }

            std::string piece;

            for (auto i = offset; i < std::min (total, offset + step); ++i)
                piece += generated ? LoopbackServer::generatedByte ((int64_t) i) : body[i];

            return sink.write (piece.data(), piece.size());
        };

        // A chunked provider must call done itself once offset reaches total. A fixed-length
        // provider relies on the announced total instead.
        if (scripted.chunked)
            response.set_chunked_content_provider (scripted.contentType, [total, sendPiece] (size_t offset, httplib::DataSink& sink)
            {
                if (offset >= total)
                {
                    sink.done();
                    return true;
                }

                return sendPiece (offset, sink);
            });
        else
            response.set_content_provider (total, scripted.contentType, [sendPiece] (size_t offset, size_t, httplib::DataSink& sink)
            {
                return sendPiece (offset, sink);
            });
    }

    void respond (const httplib::Request& request, httplib::Response& response)
    {
        record (request);
        // The request is recorded before the answer is chosen, so even an unscripted 404 shows up
        // in getRequests.
        const auto scripted = nextAnswer (request.path);

        // The delay ends early if the server starts stopping, so destruction does not wait out a
        // long delay.
        if (scripted.delayMs > 0)
        {
            std::unique_lock<std::mutex> guard (lock);
            stopped.wait_for (guard, std::chrono::milliseconds (scripted.delayMs), [this] { return stopping; });
        }

        response.status = scripted.status;

        for (const auto& h : scripted.headers)
            response.set_header (h.first, h.second);

        if (! scripted.redirectTo.empty())
            response.set_header ("Location", scripted.redirectTo);

        // The first matching case decides the body. A trickle goes first, then a generated body,
        // then an announced length that is too long or too short, then plain chunks, then a whole
        // body.
        if (scripted.trickleBytesPerSecond > 0)
        {
            trickle (scripted, response);
        }
        else if (scripted.generatedLength >= 0)
        {
            auto writePattern = [] (size_t offset, size_t length, httplib::DataSink& sink)
            {
                // The chunk is at most one period, so reading from the table's offset within a
                // period stays inside its two periods.
                const auto chunk = std::min (length, patternPeriod);
                return sink.write (patternTable().data() + offset % patternPeriod, chunk);
            };

            if (scripted.chunked)
            {
                const auto total = (size_t) scripted.generatedLength;
                response.set_chunked_content_provider (scripted.contentType, [total, writePattern] (size_t offset, httplib::DataSink& sink)
                {
                    if (offset >= total)
                    {
                        sink.done();
                        return true;
                    }

                    return writePattern (offset, total - offset, sink);
                });
            }
            else
            {
                response.set_content_provider ((size_t) scripted.generatedLength, scripted.contentType, writePattern);
            }
        }
        else if (scripted.announcedLength > (int64_t) scripted.body.size())
        {
            // Announces more than it sends, then drops the connection.
            const auto body = scripted.body;
            // Sends the whole body, then returns false while bytes are still owed, so the response
            // ends short of its announced length.
            response.set_content_provider ((size_t) scripted.announcedLength, scripted.contentType,
                                           [body] (size_t offset, size_t length, httplib::DataSink& sink)
            {
                if (offset >= body.size())
                    return false;

                return sink.write (body.data() + offset, std::min (length, body.size() - offset));
            });
        }
        else if (scripted.announcedLength >= 0 && scripted.announcedLength < (int64_t) scripted.body.size())
        {
            // Announces less than it sends, and sends it all at once.
            const auto body = scripted.body;
            // The whole body is written at offset 0, whatever the announced length.
            response.set_content_provider ((size_t) scripted.announcedLength, scripted.contentType,
                                           [body] (size_t offset, size_t, httplib::DataSink& sink)
            {
                return offset == 0 && sink.write (body.data(), body.size());
            });
        }
        else if (scripted.chunked)
        {
            const auto body = scripted.body;
            // Sends the body as one chunk, or only the final chunk when the body is empty.
            response.set_chunked_content_provider (scripted.contentType, [body] (size_t offset, httplib::DataSink& sink)
            {
                if (offset == 0 && ! body.empty())
                    sink.write (body.data(), body.size());

                sink.done();
                return true;
            });
        }
        else
        {
            response.set_content (scripted.body, scripted.contentType);
        }
    }
};

LoopbackServer::LoopbackServer() : impl (std::make_unique<Impl>())
{
    auto handler = [this] (const httplib::Request& request, httplib::Response& response) { impl->respond (request, response); };
    // The ".*" pattern matches every path, so each request reaches respond, including requests to
    // unscripted paths.
    impl->server.Get (".*", handler);
    impl->server.Post (".*", handler);
    impl->server.Put (".*", handler);
    impl->server.Delete (".*", handler);

    impl->port = impl->server.bind_to_any_port ("127.0.0.1");
    jassert (impl->port > 0);
    // listen_after_bind serves on the port already bound. The loop after it waits until the server
    // runs, so a test's first request is not refused.
    impl->thread = std::thread ([this] { impl->server.listen_after_bind(); });

    while (! impl->server.is_running())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

LoopbackServer::~LoopbackServer()
{
    {
        const std::lock_guard<std::mutex> guard (impl->lock);
        // The flag is set under the lock before notify_all, so a waiter checking it cannot miss
        // the wake-up.
        impl->stopping = true;
    }

    impl->stopped.notify_all();
    impl->server.stop();

    if (impl->thread.joinable())
        impl->thread.join();
}

int LoopbackServer::getPort() const
{
    return impl->port;
}

juce::URL LoopbackServer::getBaseUrl() const
{
    return juce::URL ("http://127.0.0.1:" + juce::String (impl->port));
}

// Replaces any earlier answers for the path with this single one.
void LoopbackServer::answer (const std::string& path, ScriptedAnswer scripted)
{
    answerInTurn (path, { std::move (scripted) });
}

// Replacing the list also resets the turn count, so the first of the new answers comes next.
void LoopbackServer::answerInTurn (const std::string& path, std::vector<ScriptedAnswer> scripted)
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    impl->answers[path] = std::move (scripted);
    impl->answersGiven[path] = 0;
}

std::vector<RecordedRequest> LoopbackServer::getRequests() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->requests;
}

RecordedRequest LoopbackServer::getLastRequest() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    // Returns a default request when none has arrived.
    return impl->requests.empty() ? RecordedRequest() : impl->requests.back();
}

size_t LoopbackServer::getNumRequests() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->requests.size();
}

void LoopbackServer::clearRequests()
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    impl->requests.clear();
}

int LoopbackServer::findClosedPort()
{
    // A port the system just handed out and nobody listens on any more.
    juce::StreamingSocket socket;
    // The listener closes when the socket goes out of scope, so the returned port is free. It is 0
    // if no listener could be made.
    return socket.createListener (0, "127.0.0.1") ? socket.getBoundPort() : 0;
}

} // namespace tovarine::test

// Debian's cpp-httplib is a prebuilt, uninstrumented library: ThreadSanitizer cannot
// see the locking of its worker pool, so its internal hand-overs look like races.
// Weak, so a test binary may give its own list instead.
#ifndef _WIN32
extern "C" __attribute__ ((weak)) const char* __tsan_default_suppressions()
{
    // Each line is one suppression rule: races reported inside the library, and reports on calls
    // made from it.
    return "race:libcpp-httplib\n"
           "called_from_lib:libcpp-httplib\n";
}
#endif
