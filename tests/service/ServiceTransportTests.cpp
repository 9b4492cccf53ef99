/*
 * Drives the service's HTTP layer against loopback servers. requestJson is checked for how each
 * kind of reply maps to a parsed value, status and user-facing error, and for how it sends address
 * and form parameters and header lines. It is also checked for its redirect limit, for dropping
 * the token across origins, for same-origin-only requests and for its body-size cap. HttpStream is
 * checked for its byte limit, its stall detection and its raw reporting of length and redirects.
 * chooseServiceBaseUrl is checked for which environment overrides it accepts. Each test scripts
 * replies per path and reads back the requests the server recorded.
 */
#include "service/ServiceTransport.h"

#include "LoopbackServer.h"

#include <gtest/gtest.h>

namespace tovarine
{
namespace
{

using test::LoopbackServer;
using test::ScriptedAnswer;

// What one requestJson call leaves behind: the parsed value, plus the status and error it writes
// through its reference arguments; statusCode starts at 0.
struct JsonOutcome
{
    juce::var value;
    int statusCode = 0;
    juce::String error;
};

// inAddress keeps URL parameters in the query string; headers are CRLF-terminated lines, none by
// default.
JsonOutcome getJson (const juce::URL& url, const juce::String& headers = {})
{
    JsonOutcome outcome;
    outcome.value = requestJson (url, juce::URL::ParameterHandling::inAddress, headers, outcome.statusCode, outcome.error);
    return outcome;
}

// A scripted reply with the given status, body and content type, JSON unless told otherwise.
ScriptedAnswer answerWith (int status, std::string body, std::string contentType = "application/json")
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = std::move (body);
    answer.contentType = std::move (contentType);
    return answer;
}

// A scripted redirect to `location`; only status and redirectTo are set, and the status defaults
// to 302.
ScriptedAnswer redirectTo (const std::string& location, int status = 302)
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.redirectTo = location;
    return answer;
}

// The shape of juce::var a case expects; none means a void value.
enum class Kind { object, array, none };

// An empty error string means the call is expected to succeed with no message.
struct BodyCase
{
    const char* name;
    ScriptedAnswer answer;
    Kind kind;
    const char* error;
};

TEST (ServiceTransport, ReadsEveryKindOfAnswerAsTheTransportTableSays)
{
    // The 27-byte body is announced as 400 bytes, so the connection ends short of the promised
    // length.
    auto truncated = answerWith (200, "{\"count\": 1, \"results\": []}");
    truncated.announcedLength = 400;
    auto chunked = answerWith (200, "{\"a\": 1}");
    chunked.chunked = true;

    // Two rules show through the table. An object body is returned even on 404 or 500 with no
    // error, so callers can read its detail. Otherwise a body that is not an object or array reads
    // as an invalid response on 200, but as a rejected request on 4xx or 5xx.
    const BodyCase cases[] = {
        { "object", answerWith (200, "{\"a\": 1}"), Kind::object, "" },
        { "array", answerWith (200, "[1, 2]"), Kind::array, "" },
        { "leading blank lines", answerWith (200, "\r\n\n  \n{\"a\": 1}"), Kind::object, "" },
        { "chunked object", chunked, Kind::object, "" },
        { "404 with an object", answerWith (404, "{\"detail\": \"Not found.\"}"), Kind::object, "" },
        { "500 with an object", answerWith (500, "{\"detail\": \"Oops\"}"), Kind::object, "" },
        { "empty 200", answerWith (200, ""), Kind::none, "The server returned an invalid response." },
        { "null", answerWith (200, "null"), Kind::none, "The server returned an invalid response." },
        { "bare number", answerWith (200, "42"), Kind::none, "The server returned an invalid response." },
        { "quoted string", answerWith (200, "\"token\""), Kind::none, "The server returned an invalid response." },
        { "syntax error", answerWith (200, "{\"a\": "), Kind::none, "The server returned an invalid response." },
        { "HTML on 200", answerWith (200, "<html><body>Maintenance</body></html>", "text/html"), Kind::none, "The server returned an invalid response." },
        { "HTML on 500", answerWith (500, "<html><body>Server Error</body></html>", "text/html"), Kind::none, "The server rejected the request." },
        { "empty 400", answerWith (400, ""), Kind::none, "The server rejected the request." },
        { "cut-off body", truncated, Kind::none, "The server returned an invalid response." },
    };

    LoopbackServer server;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The same path is rescripted for each case before its request, so one server serves the
        // whole table.
        server.answer ("/api/v1/thing/", c.answer);

        const auto outcome = getJson (server.getBaseUrl().getChildURL ("api/v1/thing/"));

        // The status is reported as sent in every case, failures included.
        EXPECT_EQ (outcome.statusCode, c.answer.status);
        EXPECT_EQ (outcome.error, juce::String (c.error));
        // Together the three checks pin the value to exactly one shape.
        EXPECT_EQ (outcome.value.getDynamicObject() != nullptr, c.kind == Kind::object);
        EXPECT_EQ (outcome.value.isArray(), c.kind == Kind::array);
        EXPECT_EQ (outcome.value.isVoid(), c.kind == Kind::none);
    }
}

TEST (ServiceTransport, UnreachableServiceGivesTheConnectionMessageAndStatusZero)
{
    // With nothing answering on that port, no status arrives, so it stays 0 and the generic
    // connection message is given.
    const juce::URL closed ("http://127.0.0.1:" + juce::String (LoopbackServer::findClosedPort()));
    const auto outcome = getJson (closed.getChildURL ("api/v1/account/"));

    EXPECT_TRUE (outcome.value.isVoid());
    EXPECT_EQ (outcome.statusCode, 0);
    EXPECT_EQ (outcome.error, "Unable to connect to Tovarine Sounds. Check your internet connection and try again.");
}

TEST (ServiceTransport, SendsTheAddressParametersAndHeaderLinesAsGiven)
{
    LoopbackServer server;
    server.answer ("/api/v1/thing/", answerWith (200, "{}"));

    // The repeated "q" checks that order and duplicates survive, and "drum & bass" checks that the
    // '&' is encoded rather than splitting the pair.
    const auto url = server.getBaseUrl().getChildURL ("api/v1/thing/")
                         .withParameter ("q", "drum & bass")
                         .withParameter ("page", "2")
                         .withParameter ("q", "second");
    getJson (url, "Accept: application/json\r\nAuthorization: Token abc123\r\n");

    const auto request = server.getLastRequest();
    EXPECT_EQ (request.method, "GET");
    EXPECT_EQ (request.path, "/api/v1/thing/");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ (request.queryParameters(), (Pairs { { "q", "drum & bass" }, { "page", "2" }, { "q", "second" } }));
    EXPECT_EQ (request.header ("Accept"), "application/json");
    EXPECT_EQ (request.header ("Authorization"), "Token abc123");
}

TEST (ServiceTransport, PostsTheParametersFormEncodedInTheBody)
{
    LoopbackServer server;
    server.answer ("/api/v1/thing/", answerWith (200, "{}"));

    int status = 0;
    juce::String error;
    // inPostData turns the call into a POST whose parameters travel form-encoded in the body,
    // leaving the query empty.
    requestJson (server.getBaseUrl().getChildURL ("api/v1/thing/").withParameter ("download", "1").withParameter ("note", "a=b&c"),
                 juce::URL::ParameterHandling::inPostData, {}, status, error);

    const auto request = server.getLastRequest();
    EXPECT_EQ (request.method, "POST");
    EXPECT_TRUE (request.query.empty());
    EXPECT_EQ (request.header ("Content-Type"), "application/x-www-form-urlencoded");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ (request.formParameters(), (Pairs { { "download", "1" }, { "note", "a=b&c" } }));
}

TEST (ServiceTransport, FollowsAtMostThreeRedirects)
{
    LoopbackServer server;
    server.answer ("/a/", redirectTo ("/b/"));
    server.answer ("/b/", redirectTo ("/c/"));
    server.answer ("/c/", redirectTo ("/d/", 301));
    server.answer ("/d/", answerWith (200, "{\"arrived\": true}"));
    server.answer ("/e/", redirectTo ("/a/"));

    // /a/ → /b/ → /c/ → /d/ is three redirects, and the 301 among them is followed like the 302s.
    const auto three = getJson (server.getBaseUrl().getChildURL ("a/"));
    EXPECT_EQ (three.statusCode, 200);
    EXPECT_TRUE ((bool) three.value["arrived"]);

    // /e/ adds a fourth hop; going past the limit fails with the connection message rather than
    // any status-based error.
    const auto four = getJson (server.getBaseUrl().getChildURL ("e/"));
    EXPECT_TRUE (four.value.isVoid());
    EXPECT_EQ (four.error, "Unable to connect to Tovarine Sounds. Check your internet connection and try again.");
}

TEST (ServiceTransport, TheTokenNeverFollowsARedirectToAnotherHostOrPort)
{
    LoopbackServer service, elsewhere;
    elsewhere.answer ("/landing/", answerWith (200, "{\"a\": 1}"));
    service.answer ("/landing/", answerWith (200, "{\"a\": 1}"));
    // Both targets are on this machine: one differs only by port, the other only by host name, and
    // either change counts as another origin.
    service.answer ("/other-port/", redirectTo ("http://127.0.0.1:" + std::to_string (elsewhere.getPort()) + "/landing/"));
    service.answer ("/other-host/", redirectTo ("http://localhost:" + std::to_string (elsewhere.getPort()) + "/landing/"));
    service.answer ("/same-origin/", redirectTo ("/landing/"));

    const juce::String headers ("Accept: application/json\r\nAuthorization: Token secret-token\r\n");

    for (const auto* path : { "other-port/", "other-host/" })
    {
        SCOPED_TRACE (path);
        elsewhere.clearRequests();
        const auto outcome = getJson (service.getBaseUrl().getChildURL (path), headers);

        // The redirect is still followed and answered; only the Authorization line is withheld.
        EXPECT_EQ (outcome.statusCode, 200);
        ASSERT_EQ (elsewhere.getNumRequests(), 1u);
        EXPECT_FALSE (elsewhere.getLastRequest().hasHeader ("Authorization"));
    }

    service.clearRequests();
    getJson (service.getBaseUrl().getChildURL ("same-origin/"), headers);
    // Two requests, the redirecting one and the landing, both carrying the token, since the
    // relative redirect stays on the same origin.
    ASSERT_EQ (service.getNumRequests(), 2u);
    EXPECT_EQ (service.getLastRequest().header ("Authorization"), "Token secret-token");
}

TEST (ServiceTransport, SameOriginOnlyRequestsRefuseToFollowElsewhere)
{
    LoopbackServer service, elsewhere;
    elsewhere.answer ("/landing/", answerWith (200, "{\"token\": \"x\"}"));
    service.answer ("/moved/", redirectTo ("http://127.0.0.1:" + std::to_string (elsewhere.getPort()) + "/landing/", 307));
    service.answer ("/here/", redirectTo ("/landing/", 308));
    service.answer ("/landing/", answerWith (200, "{\"token\": \"y\"}"));

    int status = 0;
    juce::String error;
    // The trailing true asks for same-origin-only following, so a cross-origin 307 is refused
    // before the other server is contacted and the password never leaves.
    const auto refused = requestJson (service.getBaseUrl().getChildURL ("moved/").withParameter ("password", "hunter2"),
                                      juce::URL::ParameterHandling::inPostData, {}, status, error, true);

    EXPECT_TRUE (refused.isVoid());
    EXPECT_EQ (status, 0);
    EXPECT_EQ (error, "Unable to connect to Tovarine Sounds. Check your internet connection and try again.");
    EXPECT_EQ (elsewhere.getNumRequests(), 0u);

    status = 0;
    error = {};
    // A same-origin 308 is still followed, and the method stays POST through it.
    const auto followed = requestJson (service.getBaseUrl().getChildURL ("here/").withParameter ("password", "hunter2"),
                                       juce::URL::ParameterHandling::inPostData, {}, status, error, true);
    EXPECT_EQ (followed["token"].toString(), "y");
    EXPECT_EQ (service.getLastRequest().method, "POST");
}

TEST (ServiceTransport, AnAnswerLargerThanTheLimitIsRefusedNotHeld)
{
    LoopbackServer server;
    // 1024 bytes beyond the cap, whether the size is announced or only found while reading.
    const auto tooLarge = maxJsonBodyBytes + 1024;

    struct Case { const char* name; int status; bool chunked; const char* error; };
    // An oversized body is refused in every case; the error follows the status, invalid on 200 and
    // rejected on 413, and the status is still reported.
    const Case cases[] = {
        { "announced", 200, false, "The server returned an invalid response." },
        { "chunked", 200, true, "The server returned an invalid response." },
        { "announced, rejected", 413, false, "The server rejected the request." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedAnswer huge;
        huge.status = c.status;
        huge.generatedLength = tooLarge;
        huge.chunked = c.chunked;
        server.answer ("/huge/", huge);

        const auto outcome = getJson (server.getBaseUrl().getChildURL ("huge/"));
        EXPECT_TRUE (outcome.value.isVoid());
        EXPECT_EQ (outcome.statusCode, c.status);
        EXPECT_EQ (outcome.error, juce::String (c.error));
    }
}

// A raw stream with a limit: a body that never announced its length ends, failed, as the
// excess arrives, having handed on no more than the limit.
TEST (ServiceTransport, ABodyBeyondTheLimitEndsAsItArrives)
{
    LoopbackServer server;
    // 1 MiB; the cases sit one byte on either side of it, plus a body far beyond it.
    constexpr int64_t limit = 1024 * 1024;

    struct Case { const char* name; int64_t bodyBytes; bool failed; };
    const Case cases[] = {
        { "endless", int64_t (8) << 30, true },
        { "one byte beyond", limit + 1, true },
        { "at the limit", limit, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedAnswer body;
        // chunked leaves the length unannounced, so the limit can only be applied while bytes
        // arrive.
        body.generatedLength = c.bodyBytes;
        body.chunked = true;
        server.answer ("/body/", body);

        HttpStream::Options options;
        options.maxBodyBytes = limit;
        int status = 0;
        auto stream = HttpStream::open (server.getBaseUrl().getChildURL ("body/"), juce::URL::ParameterHandling::inAddress, options, &status);
        ASSERT_NE (stream, nullptr);

        juce::MemoryOutputStream received;
        // A length of -1 reads until the stream ends or fails; at most the limit may be handed on
        // either way.
        received.writeFromInputStream (*stream, -1);
        EXPECT_LE ((int64_t) received.getDataSize(), limit);
        EXPECT_EQ (stream->transferFailed(), c.failed);
    }
}

// A host that sends a few bytes a second has stalled; a slow but steady one has not.
TEST (ServiceTransport, ATricklingHostStallsAndASlowSteadyOneDoesNot)
{
    LoopbackServer server;

    struct Case { const char* name; int bytesPerSecond; int64_t bodyBytes; bool failed; };
    // 100 B/s is below the 1024 B/s minimum. 24 KiB at 8192 B/s takes about 3 s, longer than the
    // 2000 ms stall window, yet succeeds: the check is on rate, not total time.
    const Case cases[] = {
        { "trickling", 100, 1024 * 1024, true },
        { "slow and steady", 8192, 24 * 1024, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedAnswer body;
        body.generatedLength = c.bodyBytes;
        body.trickleBytesPerSecond = c.bytesPerSecond;
        server.answer ("/slow/", body);

        HttpStream::Options options;
        options.stallTimeMs = 2000;
        options.minBytesPerSecond = 1024;
        int status = 0;
        auto stream = HttpStream::open (server.getBaseUrl().getChildURL ("slow/"), juce::URL::ParameterHandling::inAddress, options, &status);
        ASSERT_NE (stream, nullptr);

        juce::MemoryOutputStream received;
        received.writeFromInputStream (*stream, -1);
        EXPECT_EQ (stream->transferFailed(), c.failed);
        // The full body arrives exactly when the transfer did not fail.
        EXPECT_EQ ((int64_t) received.getDataSize() == c.bodyBytes, ! c.failed);
    }
}

TEST (ServiceTransport, RawStreamReportsLengthAndRedirectsAsAnswers)
{
    LoopbackServer server;
    ScriptedAnswer file;
    file.generatedLength = 300000;
    file.contentType = "audio/wav";
    server.answer ("/file/", file);
    server.answer ("/moved/", redirectTo ("/file/"));

    HttpStream::Options options;
    options.connectionTimeoutMs = 30000;
    int status = 0;

    auto stream = HttpStream::open (server.getBaseUrl().getChildURL ("file/"), juce::URL::ParameterHandling::inAddress, options, &status);
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (status, 200);
    // The length comes from the announced size, before any body is read.
    EXPECT_EQ (stream->getTotalLength(), 300000);

    juce::MemoryOutputStream body;
    body.writeFromInputStream (*stream, -1);
    ASSERT_EQ (body.getDataSize(), 300000u);
    EXPECT_TRUE (stream->isExhausted());
    EXPECT_FALSE (stream->transferFailed());

    // Every 977th byte is compared with the server's generator, sampling the whole 300000 bytes
    // without checking each one.
    for (size_t i = 0; i < body.getDataSize(); i += 977)
        ASSERT_EQ (static_cast<const char*> (body.getData())[i], LoopbackServer::generatedByte ((int64_t) i)) << i;

    // With no redirects allowed, the redirect itself is the answer.
    status = 0;
    auto redirect = HttpStream::open (server.getBaseUrl().getChildURL ("moved/"), juce::URL::ParameterHandling::inAddress, options, &status);
    ASSERT_NE (redirect, nullptr);
    // A stream is still returned, carrying the redirect's own status.
    EXPECT_EQ (status, 302);
}

// The environment may point the plug-in elsewhere, as the sandbox and tests do; plain http
// only ever to this machine, since sign-in sends the password.
TEST (ServiceBaseUrl, TheOverrideIsTakenOnlyForHttpsOrTheLoopback)
{
    // The built-in address, chosen whenever an override is refused.
    const juce::String build = "https://sounds.tovarine.com";

    const struct
    {
        const char* override;
        const char* chosen;
    } cases[] = {
        { "https://staging.tovarine.com", "https://staging.tovarine.com" },
        { "  https://staging.tovarine.com:8443  ", "https://staging.tovarine.com:8443" },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080" },
        { "http://127.9.3.1", "http://127.9.3.1" },
        { "HTTP://LOCALHOST:9000", "HTTP://LOCALHOST:9000" },
        { "http://[::1]:8080", "http://[::1]:8080" },
        { "http://sounds.example.com", build.toRawUTF8() },
        { "http://10.0.0.5:8080", build.toRawUTF8() },
        { "http://128.0.0.1", build.toRawUTF8() },
        { "http://127.0.0.1.example.com", build.toRawUTF8() },
        { "http://localhost.example.com", build.toRawUTF8() },
        { "http://127.0.0.1@example.com", build.toRawUTF8() },
        { "http://[::2]", build.toRawUTF8() },
        { "ftp://127.0.0.1", build.toRawUTF8() },
        { "127.0.0.1:8080", build.toRawUTF8() },
        { "", build.toRawUTF8() },
    };

    for (const auto& c : cases)
        EXPECT_EQ (chooseServiceBaseUrl (c.override, build).toString (true), juce::String (c.chosen)) << c.override;
}

} // namespace
} // namespace tovarine
