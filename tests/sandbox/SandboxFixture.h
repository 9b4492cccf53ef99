#pragma once

#include <string>
#include <sys/types.h>

namespace tovarine::test
{

// Runs the built sandbox marketplace on a free loopback port with a data folder of its own, for tests
// that need a real service. Stops it (SIGTERM, then waits) on destruction and removes the folder.
class SandboxFixture
{
public:
    struct Options
    {
        bool faults = false;            // enables /sandbox/faults and /sandbox/accounts
        std::string latestVersion;      // release answer; empty keeps the sandbox's default
        std::string releaseMessage;
        bool freshCatalogue = false;    // build the catalogue from scratch instead of copying a cached one
    };

    static constexpr const char* demoEmail = "demo@tovarine.test";
    static constexpr const char* demoPassword = "tovarine-demo";
    static constexpr int demoCredits = 100;

    SandboxFixture();
    explicit SandboxFixture (Options options);
    ~SandboxFixture();

    SandboxFixture (const SandboxFixture&) = delete;
    SandboxFixture& operator= (const SandboxFixture&) = delete;

    bool isRunning() const { return pid > 0 && port > 0; }
    int getPort() const { return port; }
    pid_t processId() const { return pid; }
    // "http://127.0.0.1:PORT", scheme and host without a trailing slash, as the plug-in's base URL.
    std::string baseUrl() const;
    const std::string& dataFolder() const { return folder; }
    const std::string& failure() const { return error; }

    // Stops the sandbox and starts it again on the same data folder (and a new port); false
    // when either failed.
    bool restart();
    // False when the sandbox did not end when asked and had to be killed.
    bool stop();

private:
    bool start();
    bool prepareCatalogue();

    Options options;
    std::string folder;
    std::string error;
    pid_t pid = -1;
    int port = 0;
};

} // namespace tovarine::test
