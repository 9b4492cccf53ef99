/*
 * Shared builders for the service tests: a scripted loopback reply with a status, body and content
 * type; a redirect that defaults to 302; a URL to the port from findClosedPort; and the
 * connection-failure text the transport reports.
 */
#pragma once

#include "LoopbackServer.h"

#include <string>

namespace tovarine::test
{

inline ScriptedAnswer answerWith (int status, std::string body, std::string contentType = "application/json")
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = std::move (body);
    answer.contentType = std::move (contentType);
    return answer;
}

inline ScriptedAnswer redirectTo (const std::string& location, int status = 302)
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.redirectTo = location;
    return answer;
}

inline juce::URL closedServiceUrl()
{
    return juce::URL ("http://127.0.0.1:" + juce::String (LoopbackServer::findClosedPort()));
}

constexpr const char* connectionMessage = "Unable to connect to Tovarine Sounds. Check your internet connection and try again.";

} // namespace tovarine::test
