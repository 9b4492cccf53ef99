#pragma once

#include "LoopbackServer.h"

#include <string>

namespace tovarine::test
{

// A scripted answer with the other fields at their defaults.
inline ScriptedAnswer reply (int status, std::string body, std::string contentType = "application/json", int delayMs = 0)
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = std::move (body);
    answer.contentType = std::move (contentType);
    answer.delayMs = delayMs;
    return answer;
}

} // namespace tovarine::test
