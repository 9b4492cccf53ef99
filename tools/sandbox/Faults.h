#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovarine::sandbox
{

// Misbehaviour on demand for the client's tests: the next N requests to a path answer with a chosen
// status, body, delay, redirect, non-JSON body or a truncated body. Only exists when the sandbox was
// started with the faults flag.
class Faults
{
public:
    struct Fault
    {
        std::string path;          // without the leading slash, e.g. "api/v1/account/"
        int remaining = 1;
        int status = 0;            // 0 keeps the real status
        std::optional<std::string> body;
        std::string contentType = "application/json";
        int delayMs = 0;
        std::string redirect;      // a path on this origin ("/api/...") or an absolute URL
        bool nonJson = false;
        bool truncate = false;     // announce the full length, send half, then close
    };

    // Parses a control request body; returns an error text when it is not a valid fault.
    static std::optional<Fault> parse (const nlohmann::json& body, std::string& error);

    void arm (Fault fault);
    void clear();

    // Pre-routing: answers the request when an armed fault takes it over.
    httplib::Server::HandlerResponse apply (const httplib::Request& request, httplib::Response& response, const std::string& origin);
    // Post-routing: cuts the body short when the fault asked for that.
    void finish (const httplib::Request& request, httplib::Response& response);

private:
    std::optional<Fault> take (const std::string& path);

    std::mutex lock;
    std::vector<Fault> armed;
};

} // namespace tovarine::sandbox
