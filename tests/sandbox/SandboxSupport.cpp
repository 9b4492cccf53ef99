/*
 * Helpers that the sandbox tests share for talking to the running service. They cover a loopback
 * HTTP client per call, the token header, lenient JSON bodies, and account sign-in, balance and
 * creation. Each failure is folded into an empty string, null JSON or −1 instead of an exception.
 */
#include "SandboxSupport.h"

namespace tovarine::test
{

httplib::Client clientFor (const SandboxFixture& sandbox)
{
    httplib::Client client ("127.0.0.1", sandbox.getPort());
    client.set_connection_timeout (5);
    // Both time-outs are in seconds: 5 to connect and 30 to read.
    client.set_read_timeout (30);
    return client;
}

httplib::Headers authorised (const std::string& token)
{
    return { { "Authorization", "Token " + token } };
}

Json bodyOf (const httplib::Result& result)
{
    if (! result)
        return Json();
    // With exceptions off, an unparsable body gives a discarded value rather than a throw; a
    // missing result gives null.
    return Json::parse (result->body, nullptr, false);
}

std::string signIn (const SandboxFixture& sandbox, const std::string& email, const std::string& password)
{
    auto client = clientFor (sandbox);
    const auto result = client.Post ("/api-token-auth/", httplib::Params { { "username", email }, { "password", password } });
    const auto body = bodyOf (result);
    // Returns an empty string when the request failed, the status was not 200, the body was not an
    // object, or the object has no token.
    return result && result->status == 200 && body.is_object() ? body.value ("token", std::string()) : std::string();
}

std::string demoToken (const SandboxFixture& sandbox)
{
    return signIn (sandbox, SandboxFixture::demoEmail, SandboxFixture::demoPassword);
}

int creditsOf (const SandboxFixture& sandbox, const std::string& token)
{
    auto client = clientFor (sandbox);
    const auto body = bodyOf (client.Get ("/api/v1/account/", authorised (token)));
    // −1 means the answer was unreadable or had no credits.
    return body.is_object() ? body.value ("credits", -1) : -1;
}

std::string makeAccount (const SandboxFixture& sandbox, const std::string& email, int credits)
{
    auto client = clientFor (sandbox);
    const Json request { { "email", email }, { "password", "correct horse" }, { "credits", credits } };
    const auto result = client.Post ("/sandbox/accounts", request.dump(), "application/json");
    if (! result || result->status != 201)
        return {};
    // Expects 201 Created, then signs in with the same fixed password that was sent in the
    // request.
    return signIn (sandbox, email, "correct horse");
}

} // namespace tovarine::test
