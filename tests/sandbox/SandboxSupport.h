#pragma once

#include "SandboxFixture.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>

namespace tovarine::test
{

using Json = nlohmann::json;

// An HTTP client on the sandbox, one connection per request as the plug-in makes them.
httplib::Client clientFor (const SandboxFixture& sandbox);

httplib::Headers authorised (const std::string& token);
Json bodyOf (const httplib::Result& result);
std::string signIn (const SandboxFixture& sandbox, const std::string& email, const std::string& password);
std::string demoToken (const SandboxFixture& sandbox);
int creditsOf (const SandboxFixture& sandbox, const std::string& token);

// Makes an account through the faults-mode control endpoint; returns its token.
std::string makeAccount (const SandboxFixture& sandbox, const std::string& email, int credits);

} // namespace tovarine::test
