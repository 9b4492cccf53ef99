#include "service/ApiClient.h"

#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

namespace tovarine
{
namespace
{

using namespace test;
using Pairs = std::vector<std::pair<std::string, std::string>>;

const char* const releasePath = "/api/v1/bridge/release/";
const char* const activityPath = "/api/v1/bridge/activity/";

TEST (ReleaseCheck, AsksWithTheCurrentVersionAndNoHeaders)
{
    LoopbackServer server;
    server.answer (releasePath, answerWith (200, R"({"upgrade_available": true, "latest_version": "0.2.0",
        "message": "Tovarine Bridge 0.2.0 is out", "download_url": "https://sounds.example/bridge/download/"})"));

    const auto release = ApiClient { server.getBaseUrl(), "tok" }.checkForRelease();

    EXPECT_TRUE (release.ok);
    EXPECT_TRUE (release.upgradeAvailable);
    EXPECT_EQ (release.latestVersion, "0.2.0");
    EXPECT_EQ (release.message, "Tovarine Bridge 0.2.0 is out");
    EXPECT_EQ (release.downloadUrl.toString (true), "https://sounds.example/bridge/download/");

    const auto request = server.getLastRequest();
    EXPECT_EQ (request.method, "GET");
    EXPECT_EQ (request.queryParameters(), (Pairs { { "current_version", "0.1.0" } }));
    EXPECT_FALSE (request.hasHeader ("Authorization"));
    EXPECT_NE (request.header ("Accept"), "application/json");
}

TEST (ReleaseCheck, OnlyAWebAddressBecomesTheUpdateLink)
{
    struct Case { const char* name; const char* downloadUrl; const char* expected; };
    const Case cases[] = {
        { "https", "https://sounds.example/get", "https://sounds.example/get" },
        { "http", "HTTP://sounds.example/get", "HTTP://sounds.example/get" },
        { "empty", "", "" },
        { "script", "javascript:alert(1)", "" },
        { "local file", "file:///home/user/.bashrc", "" },
        { "ftp", "ftp://sounds.example/bridge.zip", "" },
        { "relative", "/bridge/download/", "" },
        { "no host", "https://", "" },
    };

    LoopbackServer server;
    const ApiClient client { server.getBaseUrl(), {} };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.answer (releasePath, answerWith (200, "{\"upgrade_available\": true, \"download_url\": "
                                                         + juce::JSON::toString (c.downloadUrl).toStdString() + "}"));
        const auto release = client.checkForRelease();

        EXPECT_TRUE (release.ok);
        EXPECT_EQ (release.downloadUrl.toString (true), juce::String (c.expected));
    }
}

TEST (ReleaseCheck, FailuresAreNotOk)
{
    struct Case { const char* name; ScriptedAnswer answer; bool ok; bool upgrade; };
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
        EXPECT_EQ (release.statusCode, c.answer.status);
    }

    const ApiClient offline { closedServiceUrl(), {} };
    EXPECT_FALSE (offline.checkForRelease().ok);
}

TEST (Activity, PayloadHoldsExactlyTheEventPropertiesInOrder)
{
    const auto payload = makeActivityPayload ({ "0123456789abcdef0123456789abcdef", 3, "heartbeat", "VST3", "Unknown" });
    auto* object = payload.getDynamicObject();
    ASSERT_NE (object, nullptr);

    const auto& properties = object->getProperties();
    const char* const names[] = { "session_id", "sequence", "event", "plugin_version", "plugin_format", "os_version", "architecture", "host" };
    ASSERT_EQ (properties.size(), 8);

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (properties.getName (i).toString(), names[i]);

    EXPECT_EQ (payload["session_id"].toString(), "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE (payload["sequence"].isInt());
    EXPECT_EQ ((int) payload["sequence"], 3);
    EXPECT_EQ (payload["event"].toString(), "heartbeat");
    EXPECT_EQ (payload["plugin_version"].toString(), "0.1.0");
    EXPECT_EQ (payload["plugin_format"].toString(), "VST3");
    EXPECT_EQ (payload["os_version"].toString(), juce::SystemStats::getOperatingSystemName());
    EXPECT_EQ (payload["architecture"].toString(), "x86_64");
    EXPECT_EQ (payload["host"].toString(), "Unknown");
}

TEST (Activity, SentAsJsonWithTheTokenAndOnlyWithIt)
{
    LoopbackServer server;
    server.answer (activityPath, answerWith (201, "{}"));
    const auto payload = makeActivityPayload ({ "abc", 1, "open", "VST3", "Unknown" });

    ApiClient { server.getBaseUrl(), {} }.sendActivity (payload);
    EXPECT_EQ (server.getNumRequests(), 0u);

    ApiClient { server.getBaseUrl(), "tok-5" }.sendActivity (payload);
    ASSERT_EQ (server.getNumRequests(), 1u);

    const auto request = server.getLastRequest();
    EXPECT_EQ (request.method, "POST");
    EXPECT_EQ (request.path, activityPath);
    EXPECT_EQ (request.header ("Authorization"), "Token tok-5");
    EXPECT_EQ (request.header ("Content-Type"), "application/json");

    juce::MemoryOutputStream expected;
    juce::JSON::writeToStream (expected, payload);
    EXPECT_EQ (request.body, expected.toString().toStdString());
    EXPECT_EQ (request.body.find ('\0'), std::string::npos);

    // An unreachable service costs no more than the short connection time-out.
    ApiClient { closedServiceUrl(), "tok-5" }.sendActivity (payload);
}

} // namespace
} // namespace tovarine
