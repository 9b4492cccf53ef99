/*
 * Registers one GET route per named body, binds to a loopback port the system chooses, and serves
 * on its own thread from construction until the destructor stops the server and joins it. url
 * builds addresses from that port.
 */
#pragma once

#include <httplib.h>
#include <juce_core/juce_core.h>

#include <map>
#include <string>
#include <thread>

namespace tovarine::bench
{

// A loopback server answering every address under /<name>/ with that name's body.
class PreviewBodyServer
{
public:
    explicit PreviewBodyServer (std::map<std::string, std::string> bodiesByName) : bodies (std::move (bodiesByName))
    {
        for (const auto& [name, body] : bodies)
        {
            // The handler keeps a reference into bodies, which is const and lives as long as the
            // server.
            server.Get ("/" + name + "/.*", [&body = body] (const httplib::Request&, httplib::Response& r)
            {
                r.set_content (body, "audio/wav");
            });
        }

        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });
    }

    ~PreviewBodyServer()
    {
        server.stop();
        thread.join();
    }

    juce::String url (const juce::String& path) const { return "http://127.0.0.1:" + juce::String (port) + path; }

private:
    const std::map<std::string, std::string> bodies;
    httplib::Server server;
    int port = 0;
    std::thread thread;
};

} // namespace tovarine::bench
