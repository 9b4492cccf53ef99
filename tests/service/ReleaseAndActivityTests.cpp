/*
 * Tests ApiClient's release check and activity reporting against a LoopbackServer in the same
 * process. Each test scripts an answer for a path, calls the client, then checks the recorded
 * request and the parsed result. releaseFromJson is also called directly to check which download
 * addresses become the update link. makeActivityPayload is checked for its property names and
 * order, and sendActivity for whether it sends at all. closedServiceUrl gives an address where
 * nothing listens, for the offline cases.
 */
#include "service/ApiClient.h"

#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

namespace tovarine
{
namespace
{

using namespace test;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// These must match the client's request paths exactly, since the server answers 404 to any other
// path.
const char* const releasePath = "/api/v1/bridge/release/";
const char* const activityPath = "/api/v1/bridge/activity/";

TEST (ReleaseCheck, AsksWithTheCurrentVersionAndNoHeaders)
{
    LoopbackServer server;
    // The download page is on the loopback base URL's own origin, so the client accepts it as the
    // update link.
    const auto page = server.getBaseUrl().toString (false) + "/bridge/download/";
    server.answer (releasePath, answerWith (200, R"({"upgrade_available": true, "latest_version": "0.2.0",
        "message": "Tovarine Bridge 0.2.0 is out", "download_url": ")" + page.toStdString() + "\"}"));

    // A token is given, yet the release check must not send it.
    const auto release = ApiClient { server.getBaseUrl(), "tok" }.checkForRelease();

    EXPECT_TRUE (release.ok);
    EXPECT_TRUE (release.upgradeAvailable);
    EXPECT_EQ (release.latestVersion, "0.2.0");
    EXPECT_EQ (release.message, "Tovarine Bridge 0.2.0 is out");
    EXPECT_EQ (release.downloadUrl.toString (true), page);

    const auto request = server.getLastRequest();
    EXPECT_EQ (request.method, "GET");
    // Exactly one parameter is sent; "0.1.0" is the same version the activity payload reports.
    EXPECT_EQ (request.queryParameters(), (Pairs { { "current_version", "0.1.0" } }));
    EXPECT_FALSE (request.hasHeader ("Authorization"));
    // The check does not ask for JSON by an Accept header.
    EXPECT_NE (request.header ("Accept"), "application/json");
}

// The update link opens in the browser: only an https page of the service's own host, or
// one under the base URL in use, is taken; the window opens the base URL otherwise.
TEST (ReleaseCheck, OnlyAnAddressOfTheServiceBecomesTheUpdateLink)
{
    const juce::URL service ("https://sounds.tovarine.com");

    struct Case { const char* name; const char* downloadUrl; bool taken; };
    // A link is taken only when it is https on the same host in any letter case, on the default
    // port, with nothing before or inside the host. Other ports, http, look-alike hosts, user
    // info, backslashes, spaces, control characters, other schemes, relative paths and empty input
    // are refused.
    const Case cases[] = {
        { "own host", "https://sounds.tovarine.com/bridge/get/", true },
        { "own host alone", "https://sounds.tovarine.com", true },
        { "own host, letter case", "HTTPS://Sounds.Tovarine.com/get", true },
        { "own host, a query straight after it", "https://sounds.tovarine.com?v=2", true },
        { "own host, a fragment straight after it", "https://sounds.tovarine.com#get", true },
        { "own host, another port", "https://sounds.tovarine.com:8443/get", false },
        { "own host, plain http", "http://sounds.tovarine.com/get", false },
        { "another host", "https://sounds.example/get", false },
        { "a longer host", "https://sounds.tovarine.com.elsewhere.example/", false },
        { "user info", "https://sounds.tovarine.com@elsewhere.example/", false },
        { "backslash", "https://elsewhere.example\\@sounds.tovarine.com/", false },
        { "space", "https://sounds.tovarine.com/a b", false },
        { "control character", "https://sounds.tovarine.com/a\u0085b", false },
        { "script", "javascript:alert(1)", false },
        { "local file", "file:///home/user/.bashrc", false },
        { "relative", "/bridge/download/", false },
        { "no host", "https://", false },
        { "empty", "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Passing the address through JSON::toString escapes quotes, backslashes and the control
        // character, so the answer always parses.
        const auto answer = juce::JSON::parse ("{\"upgrade_available\": true, \"download_url\": "
                                               + juce::JSON::toString (juce::String (juce::CharPointer_UTF8 (c.downloadUrl))) + "}");
        const auto release = releaseFromJson (answer, 200, service);

        // A refused link still leaves the release ok; only downloadUrl comes back empty.
        EXPECT_TRUE (release.ok);
        EXPECT_EQ (release.downloadUrl.toString (true), c.taken ? juce::String (juce::CharPointer_UTF8 (c.downloadUrl)) : juce::String());
    }

    // Over the loopback, as the sandbox runs it: only the base URL's own origin.
    LoopbackServer server;
    // An empty token is enough, since the release check sends none.
    const ApiClient client { server.getBaseUrl(), {} };
    const auto origin = server.getBaseUrl().toString (false);

    // A different port is refused. The https address on the loopback host with the default port is
    // taken, even though the base URL itself is http.
    for (const auto& [address, taken] : { std::pair<juce::String, bool> { origin + "/downloads/bridge/", true },
                                          { "http://127.0.0.1:1/downloads/bridge/", false },
                                          { "https://127.0.0.1/downloads/bridge/", true } })
    {
        SCOPED_TRACE (address);
        server.answer (releasePath, answerWith (200, "{\"upgrade_available\": true, \"download_url\": \"" + address.toStdString() + "\"}"));
        EXPECT_EQ (client.checkForRelease().downloadUrl.toString (true), taken ? address : juce::String());
    }
}

TEST (ReleaseCheck, FailuresAreNotOk)
{
    struct Case { const char* name; ScriptedAnswer answer; bool ok; bool upgrade; };
    // ok needs status 200 exactly, so 201 fails. It also needs a top-level object with
    // upgrade_available; "no upgrade" is ok with upgradeAvailable false.
    const Case cases[] = {
        { "no upgrade", answerWith (200, R"({"upgrade_available": false})"), true, false },
        { "500", answerWith (500, R"({"upgrade_available": true})"), false, false },
        { "201", answerWith (201, R"({"upgrade_available": true})"), false, false },
        { "missing flag", answerWith (200, R"({"latest_version": "9.0.0"})"), false, false },
        { "array", answerWith (200, R"([{"upgrade_available": true}])"), false, false },
    };

    LoopbackServer server;
    const ApiClient client { server.getBaseUrl(), {} };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.answer (releasePath, c.answer);
        const auto release = client.checkForRelease();
        EXPECT_EQ (release.ok, c.ok);
        EXPECT_EQ (release.upgradeAvailable, c.upgrade);
        // statusCode reports the HTTP status whether or not the answer was ok.
        EXPECT_EQ (release.statusCode, c.answer.status);
    }

    const ApiClient offline { closedServiceUrl(), {} };
    // Nothing listens at this address, so the connection fails and the result is not ok.
    EXPECT_FALSE (offline.checkForRelease().ok);
}

TEST (Activity, PayloadHoldsExactlyTheEventPropertiesInOrder)
{
    // The caller supplies session id, sequence, event, format and host. The version, OS and
    // architecture are filled in by makeActivityPayload.
    const auto payload = makeActivityPayload ({ "0123456789abcdef0123456789abcdef", 3, "heartbeat", "VST3", "Unknown" });
    auto* object = payload.getDynamicObject();
    ASSERT_NE (object, nullptr);

    const auto& properties = object->getProperties();
    const char* const names[] = { "session_id", "sequence", "event", "plugin_version", "plugin_format", "os_version", "architecture", "host" };
    ASSERT_EQ (properties.size(), 8);

    // Order is checked by index because the object's properties keep insertion order, so these
    // names must be added in this order.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (properties.getName (i).toString(), names[i]);

    EXPECT_EQ (payload["session_id"].toString(), "0123456789abcdef0123456789abcdef");
    // sequence must stay an int, not a string or a double.
    EXPECT_TRUE (payload["sequence"].isInt());
    EXPECT_EQ ((int) payload["sequence"], 3);
    EXPECT_EQ (payload["event"].toString(), "heartbeat");
    EXPECT_EQ (payload["plugin_version"].toString(), "0.1.0");
    EXPECT_EQ (payload["plugin_format"].toString(), "VST3");
    EXPECT_EQ (payload["os_version"].toString(), juce::SystemStats::getOperatingSystemName());
    // The expectation is fixed at "x86_64", so this check assumes a build for that architecture.
    EXPECT_EQ (payload["architecture"].toString(), "x86_64");
    EXPECT_EQ (payload["host"].toString(), "Unknown");
}

TEST (Activity, SentAsJsonWithTheTokenAndOnlyWithIt)
{
    LoopbackServer server;
    server.answer (activityPath, answerWith (201, "{}"));
    const auto payload = makeActivityPayload ({ "abc", 1, "open", "VST3", "Unknown" });

    ApiClient { server.getBaseUrl(), {} }.sendActivity (payload);
    // With an empty token nothing is sent at all.
    EXPECT_EQ (server.getNumRequests(), 0u);

    ApiClient { server.getBaseUrl(), "tok-5" }.sendActivity (payload);
    ASSERT_EQ (server.getNumRequests(), 1u);

    const auto request = server.getLastRequest();
    EXPECT_EQ (request.method, "POST");
    EXPECT_EQ (request.path, activityPath);
    // The token goes after the "Token " prefix.
    EXPECT_EQ (request.header ("Authorization"), "Token tok-5");
    EXPECT_EQ (request.header ("Content-Type"), "application/json");

    juce::MemoryOutputStream expected;
    juce::JSON::writeToStream (expected, payload);
    // The body must equal JSON::writeToStream's output byte for byte, so the client must serialise
    // with the same call and formatting.
    EXPECT_EQ (request.body, expected.toString().toStdString());
    // No terminating NUL may be sent along with the body.
    EXPECT_EQ (request.body.find ('\0'), std::string::npos);

    // An unreachable service costs no more than the short connection time-out.
    ApiClient { closedServiceUrl(), "tok-5" }.sendActivity (payload);
}

} // namespace
} // namespace tovarine
