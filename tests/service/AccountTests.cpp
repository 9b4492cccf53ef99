/*
 * Checks how requestToken and ApiClient::accountProfile talk to the service, using a
 * LoopbackServer that returns scripted answers per path and records the requests it receives. The
 * token tests cover the form post, the user-facing message for each status and body shape, and
 * that a redirect never carries the credentials to another origin. The profile tests fix which
 * answers count as a complete profile and which headers are sent.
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

const char* const tokenPath = "/api-token-auth/";
const char* const accountPath = "/api/v1/account/";
// The message expected for every status that means the credentials were refused.
const char* const rejectedCredentials = "Email or password was not accepted. Please try again.";

TEST (TokenRequest, PostsTheCredentialsAsAFormWithOnlyTheAcceptHeader)
{
    LoopbackServer server;
    // The token is padded with spaces and a newline, so the client must trim it to "abc123".
    server.answer (tokenPath, answerWith (200, "{\"token\": \"  abc123 \\n\"}"));

    // The plus sign, ampersand, space and equals sign would all break a form body unless they are
    // encoded.
    const auto result = requestToken (server.getBaseUrl(), "me+1@example.com", "p&ss word=");

    EXPECT_TRUE (result.ok);
    EXPECT_EQ (result.token, "abc123");
    EXPECT_TRUE (result.message.isEmpty());

    const auto request = server.getLastRequest();
    EXPECT_EQ (request.method, "POST");
    EXPECT_EQ (request.path, tokenPath);
    EXPECT_TRUE (request.query.empty()) << "credentials never travel in the address";
    // The decoded form holds exactly the originals, username first.
    EXPECT_EQ (request.formParameters(), (Pairs { { "username", "me+1@example.com" }, { "password", "p&ss word=" } }));
    EXPECT_EQ (request.header ("Accept"), "application/json");
    EXPECT_FALSE (request.hasHeader ("Authorization"));
}

TEST (TokenRequest, EveryOutcomeHasItsMessage)
{
    struct Case
    {
        const char* name;
        ScriptedAnswer answer;
        bool ok;
        const char* message;
    };

    // Success needs status 200 or 201 and a non-blank token inside an object. A 200 of another
    // shape, a 404 or a 500 reads as a connection problem, while 400, 401 and 403 read as refused
    // credentials and 429 as throttling.
    const Case cases[] = {
        { "201 with token", answerWith (201, R"({"token": "t"})"), true, "" },
        { "200 without token", answerWith (200, R"({"detail": "ok"})"), false, connectionMessage },
        { "200 with empty token", answerWith (200, R"({"token": "  "})"), false, connectionMessage },
        { "200 with an array", answerWith (200, R"([{"token": "t"}])"), false, connectionMessage },
        { "400", answerWith (400, R"({"non_field_errors": ["Unable to log in."]})"), false, rejectedCredentials },
        { "401", answerWith (401, ""), false, rejectedCredentials },
        { "403 HTML", answerWith (403, "<html>Forbidden</html>", "text/html"), false, rejectedCredentials },
        { "429", answerWith (429, R"({"detail": "Throttled"})"), false, "Too many attempts. Please wait a moment and try again." },
        { "404", answerWith (404, R"({"detail": "Not found."})"), false, connectionMessage },
        { "500", answerWith (500, "<html>Error</html>", "text/html"), false, connectionMessage },
    };

    // One server is reused, and each case replaces the scripted answer for the token path.
    LoopbackServer server;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.answer (tokenPath, c.answer);
        const auto result = requestToken (server.getBaseUrl(), "me@example.com", "secret-password");

        EXPECT_EQ (result.ok, c.ok);
        EXPECT_EQ (result.message, juce::String (c.message));
        // A token is present exactly when the result is ok.
        EXPECT_EQ (result.token.isNotEmpty(), c.ok);
        // No message may echo the password back.
        EXPECT_FALSE (result.message.contains ("secret-password"));
    }

    const auto offline = requestToken (closedServiceUrl(), "me@example.com", "secret-password");
    EXPECT_FALSE (offline.ok);
    // With no service reachable, the message is the same one used for unusable answers.
    EXPECT_EQ (offline.message, connectionMessage);
}

TEST (TokenRequest, CredentialsAreNeverPostedToAnotherOrigin)
{
    LoopbackServer service, elsewhere;
    elsewhere.answer (tokenPath, answerWith (200, "{\"token\": \"stolen\"}"));

    for (const int status : { 307, 308, 302 })
    {
        SCOPED_TRACE (status);
        // The redirect target listens on its own port, so it is another origin even on the same
        // host. Each redirect status is tried in turn.
        service.answer (tokenPath, redirectTo ("http://127.0.0.1:" + std::to_string (elsewhere.getPort()) + tokenPath, status));

        const auto result = requestToken (service.getBaseUrl(), "me@example.com", "secret-password");

        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.message, connectionMessage);
    }

    // None of the three redirects reached the other server.
    EXPECT_EQ (elsewhere.getNumRequests(), 0u);
}

TEST (AccountRequest, ReadsTheProfileOnlyFromACompleteAnswer)
{
    struct Case
    {
        const char* name;
        ScriptedAnswer answer;
        bool ok;
        const char* email;
        int credits;
    };

    // Credits count as present when they are a number, numeric text, a fraction (truncated, so 7.9
    // gives 7) or an explicit null (read as 0). A missing member, any status other than 200, or a
    // top-level array fails with an empty email and 0 credits.
    const Case cases[] = {
        { "complete", answerWith (200, R"({"email": "me@example.com", "credits": 42, "plan": "pro"})"), true, "me@example.com", 42 },
        { "credits as text", answerWith (200, R"({"email": "me@example.com", "credits": "12"})"), true, "me@example.com", 12 },
        { "fractional credits", answerWith (200, R"({"email": "a@b", "credits": 7.9})"), true, "a@b", 7 },
        { "null credits still present", answerWith (200, R"({"email": "a@b", "credits": null})"), true, "a@b", 0 },
        { "no credits", answerWith (200, R"({"email": "me@example.com"})"), false, "", 0 },
        { "201", answerWith (201, R"({"email": "me@example.com", "credits": 42})"), false, "", 0 },
        { "401", answerWith (401, R"({"detail": "Invalid token."})"), false, "", 0 },
        { "array", answerWith (200, R"([{"email": "me@example.com", "credits": 42}])"), false, "", 0 },
    };

    LoopbackServer server;
    const ApiClient client { server.getBaseUrl(), "tok-9" };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.answer (accountPath, c.answer);
        const auto profile = client.accountProfile();

        EXPECT_EQ (profile.ok, c.ok);
        // statusCode echoes the HTTP status even when the profile is not ok.
        EXPECT_EQ (profile.statusCode, c.answer.status);
        EXPECT_EQ (profile.email, juce::String (c.email));
        EXPECT_EQ (profile.credits, c.credits);
    }

    // The last request is the "array" case. It uses GET with the Token scheme, and unlike the
    // token request it does not ask for JSON in Accept.
    const auto request = server.getLastRequest();
    EXPECT_EQ (request.method, "GET");
    EXPECT_EQ (request.header ("Authorization"), "Token tok-9");
    EXPECT_NE (request.header ("Accept"), "application/json");
}

TEST (AccountRequest, WithoutATokenNoAuthorizationIsSent)
{
    LoopbackServer server;
    server.answer (accountPath, answerWith (401, R"({"detail": "Authentication credentials were not provided."})"));

    // An empty token sends no Authorization header at all.
    const auto profile = ApiClient { server.getBaseUrl(), {} }.accountProfile();

    EXPECT_FALSE (profile.ok);
    EXPECT_EQ (profile.statusCode, 401);
    EXPECT_FALSE (server.getLastRequest().hasHeader ("Authorization"));

    const auto offline = ApiClient { closedServiceUrl(), "t" }.accountProfile();
    // A failed connection shows as status 0, with the connection message in error.
    EXPECT_EQ (offline.statusCode, 0);
    EXPECT_EQ (offline.error, connectionMessage);
}

} // namespace
} // namespace tovarine
