/*
 * Keeps a mutex-guarded list of armed faults that the server's pre-routing hook checks on every
 * request. parse turns a control request's JSON into a Fault, arm appends it and clear empties the
 * list. apply takes the earliest armed fault for the request's path and either answers the request
 * itself or lets routing continue. When a fault asks to truncate the real answer, apply sets a
 * per-thread flag, and finish, run after routing, swaps the routed body for one that sends only
 * half, so apply must run before finish on the same request.
 */
#include "Faults.h"

#include <chrono>
#include <memory>
#include <thread>

namespace tovarine::sandbox
{

namespace
{
// Set by apply and read by finish; because it is per thread, it relies on both hooks of one
// request running on the same thread.
thread_local bool truncateThisResponse = false;

// Strips every leading slash, so "/api/v1/account/" and "api/v1/account/" give the same key, both
// when a fault is armed and when a request is matched.
std::string withoutLeadingSlash (std::string path)
{
    while (! path.empty() && path.front() == '/')
        path.erase (path.begin());
    return path;
}
} // namespace

std::optional<Faults::Fault> Faults::parse (const nlohmann::json& body, std::string& error)
{
    if (! body.is_object() || ! body.contains ("path") || ! body["path"].is_string())
    {
        error = "A fault needs a \"path\".";
        return std::nullopt;
    }
    Fault fault;
    fault.path = withoutLeadingSlash (body["path"].get<std::string>());
    // value() throws a JSON type error when a field is present with another type, such as "count":
    // "2"; the catch turns that into an error text.
    try
    {
        fault.remaining = body.value ("count", 1);
        fault.status = body.value ("status", 0);
        if (body.contains ("body"))
            fault.body = body["body"].is_string() ? body["body"].get<std::string>() : body["body"].dump();
        fault.contentType = body.value ("content_type", std::string ("application/json"));
        fault.delayMs = body.value ("delay_ms", 0);
        fault.redirect = body.value ("redirect", std::string());
        fault.nonJson = body.value ("non_json", false);
        fault.truncate = body.value ("truncate", false);
    }
    catch (const nlohmann::json::exception&)
    {
        error = "A fault field has the wrong type.";
        return std::nullopt;
    }
    // Accepted ranges: count at least 1, delay 0 to 60000 ms, status 0 (keep the real one) or 100
    // to 599.
    if (fault.remaining < 1 || fault.delayMs < 0 || fault.delayMs > 60000 || (fault.status != 0 && (fault.status < 100 || fault.status > 599)))
    {
        error = "A fault field is out of range.";
        return std::nullopt;
    }
    return fault;
}

void Faults::arm (Fault fault)
{
    std::lock_guard<std::mutex> guard (lock);
    // Faults for one path queue in arming order, and take always serves the earliest one still
    // armed.
    armed.push_back (std::move (fault));
}

void Faults::clear()
{
    std::lock_guard<std::mutex> guard (lock);
    armed.clear();
}

std::optional<Faults::Fault> Faults::take (const std::string& path)
{
    std::lock_guard<std::mutex> guard (lock);
    for (auto it = armed.begin(); it != armed.end(); ++it)
    {
        if (it->path != path)
            continue;
        // The copy is taken before the decrement; the fault is removed once its count reaches
        // zero, so a count of 3 takes over exactly three requests.
        auto fault = *it;
        if (--it->remaining <= 0)
            armed.erase (it);
        return fault;
    }
    return std::nullopt;
}

httplib::Server::HandlerResponse Faults::apply (const httplib::Request& request, httplib::Response& response, const std::string& origin)
{
    // Cleared first so a flag left by an earlier request on this worker thread cannot truncate
    // this one.
    truncateThisResponse = false;
    const auto fault = take (withoutLeadingSlash (request.path));
    if (! fault)
        return httplib::Server::HandlerResponse::Unhandled;

    // The delay comes before every other effect; a fault with only a delay just slows the real
    // answer.
    if (fault->delayMs > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (fault->delayMs));

    if (! fault->redirect.empty())
    {
        // A 3xx status is kept and anything else, 0 included, becomes 302. A redirect starting
        // with "/" is joined to the origin, which ends in a slash, so "/api/x" becomes origin +
        // "api/x".
        response.status = fault->status >= 300 && fault->status < 400 ? fault->status : 302;
        response.set_header ("Location", fault->redirect.front() == '/' ? origin + fault->redirect.substr (1) : fault->redirect);
        return httplib::Server::HandlerResponse::Handled;
    }
    if (fault->truncate)
    {
        // With neither a body nor a status, the real handler answers and finish cuts its body
        // short afterwards.
        if (! fault->body && fault->status == 0)
        {
            truncateThisResponse = true;   // the real answer, cut short after routing
            return httplib::Server::HandlerResponse::Unhandled;
        }
        const auto body = std::make_shared<std::string> (fault->body.value_or ("{\"count\": 0, \"results\": []}"));
        response.status = fault->status != 0 ? fault->status : 200;
        // The provider announces the full size but writes half in its first call and returns
        // false, which ends the response: a 40-byte body is announced as 40 bytes and only 20 are
        // sent.
        response.set_content_provider (body->size(), fault->contentType, [body] (size_t offset, size_t, httplib::DataSink& sink)
        {
            if (offset == 0)
                sink.write (body->data(), body->size() / 2);
            return false;
        });
        return httplib::Server::HandlerResponse::Handled;
    }
    if (fault->nonJson)
    {
        response.status = fault->status != 0 ? fault->status : 200;
        // Always served as text/html; the fault's contentType is not used here.
        response.set_content (fault->body.value_or ("<html><body><h1>Service temporarily unavailable</h1></body></html>"), "text/html");
        return httplib::Server::HandlerResponse::Handled;
    }
    if (fault->status != 0 || fault->body)
    {
        response.status = fault->status != 0 ? fault->status : 200;
        response.set_content (fault->body.value_or (""), fault->contentType);
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;   // a delay alone, then the real answer
}

void Faults::finish (const httplib::Request&, httplib::Response& response)
{
    if (! truncateThisResponse)
        return;
    truncateThisResponse = false;
    // The routed body moves into a shared string kept alive by the provider lambda. The
    // Content-Type header is removed and passed to the provider instead, defaulting to
    // application/octet-stream when the handler set none.
    const auto body = std::make_shared<std::string> (std::move (response.body));
    response.body.clear();
    const auto type = response.get_header_value ("Content-Type");
    response.headers.erase ("Content-Type");
    response.set_content_provider (body->size(), type.empty() ? "application/octet-stream" : type, [body] (size_t offset, size_t, httplib::DataSink& sink)
    {
        if (offset == 0)
            sink.write (body->data(), body->size() / 2);
        return false;
    });
}

} // namespace tovarine::sandbox
