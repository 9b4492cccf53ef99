#include "SandboxFixture.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tovarine::test
{

namespace fs = std::filesystem;

namespace
{
constexpr const char* listeningPrefix = "tovarine-sandbox listening on http://127.0.0.1:";
constexpr int startTimeoutMs = 120000;   // a first start in a sanitizer build builds the catalogue slowly

std::string sandboxBinary()
{
    return TOVARINE_SANDBOX_BINARY;
}

// Runs the sandbox until it prints its listening line; returns the child and the port, or -1.
pid_t launch (const std::vector<std::string>& arguments, int& port, std::string& error)
{
    int pipeEnds[2];
    if (pipe (pipeEnds) != 0)
    {
        error = "pipe failed";
        return -1;
    }
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    const pid_t child = fork();
    if (child < 0)
    {
        error = "fork failed";
        close (pipeEnds[0]);
        close (pipeEnds[1]);
        return -1;
    }
    if (child == 0)
    {
        dup2 (pipeEnds[1], STDOUT_FILENO);
        close (pipeEnds[0]);
        close (pipeEnds[1]);
        // The test process may have these blocked or ignored; the sandbox sets its own.
        sigset_t none;
        sigemptyset (&none);
        sigprocmask (SIG_SETMASK, &none, nullptr);
        // A test that dies without cleaning up takes its sandbox with it.
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        execv (argv[0], argv.data());
        _exit (127);
    }
    close (pipeEnds[1]);

    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (startTimeoutMs);
    port = 0;
    while (port == 0)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        pollfd p { pipeEnds[0], POLLIN, 0 };
        if (left <= 0 || poll (&p, 1, static_cast<int> (left)) <= 0)
        {
            error = "the sandbox did not start in time";
            break;
        }
        char buffer[512];
        const auto n = read (pipeEnds[0], buffer, sizeof (buffer));
        if (n <= 0)
        {
            error = "the sandbox exited before listening";
            break;
        }
        output.append (buffer, static_cast<size_t> (n));
        const auto at = output.find (listeningPrefix);
        const auto end = at == std::string::npos ? std::string::npos : output.find ('\n', at);
        if (end != std::string::npos)
            port = std::atoi (output.c_str() + at + std::strlen (listeningPrefix));
    }
    // Later output is not read; the sandbox prints nothing more that could fill the pipe.
    close (pipeEnds[0]);
    if (port <= 0)
    {
        kill (child, SIGTERM);
        waitpid (child, nullptr, 0);
        return -1;
    }
    return child;
}

// Asks the sandbox to end; false when it had to be killed because it did not end within seconds.
bool terminate (pid_t child)
{
    if (child <= 0)
        return true;
    kill (child, SIGTERM);
    for (int waited = 0; waited < 10000; waited += 10)
    {
        if (waitpid (child, nullptr, WNOHANG) == child)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    kill (child, SIGKILL);
    while (waitpid (child, nullptr, 0) < 0 && errno == EINTR) {}
    return false;
}
} // namespace

SandboxFixture::SandboxFixture() : SandboxFixture (Options {}) {}

SandboxFixture::SandboxFixture (Options o) : options (std::move (o))
{
    char pattern[] = "/tmp/tovarine-sandbox-XXXXXX";
    if (mkdtemp (pattern) == nullptr)
    {
        error = "cannot make a data folder";
        return;
    }
    folder = pattern;
    if (! options.freshCatalogue && ! prepareCatalogue())
        return;
    start();
}

SandboxFixture::~SandboxFixture()
{
    stop();
    std::error_code ec;
    if (! folder.empty())
        fs::remove_all (folder, ec);
}

std::string SandboxFixture::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string (port);
}

bool SandboxFixture::start()
{
    std::vector<std::string> arguments { sandboxBinary(), "--port", "0", "--data", folder };
    if (options.faults)
        arguments.push_back ("--faults");
    if (! options.latestVersion.empty())
        arguments.insert (arguments.end(), { "--latest-version", options.latestVersion });
    if (! options.releaseMessage.empty())
        arguments.insert (arguments.end(), { "--release-message", options.releaseMessage });
    pid = launch (arguments, port, error);
    return pid > 0;
}

bool SandboxFixture::stop()
{
    const bool ended = terminate (pid);
    if (! ended)
        error = "the sandbox did not end when asked to";
    pid = -1;
    port = 0;
    return ended;
}

bool SandboxFixture::restart()
{
    const bool stopped = stop();
    return start() && stopped;
}

// Building the catalogue takes seconds; tests share one built database per sandbox binary, copied into
// each test's own folder, so every test still starts from the same fresh state.
bool SandboxFixture::prepareCatalogue()
{
    struct stat info {};
    if (stat (sandboxBinary().c_str(), &info) != 0)
    {
        error = "the sandbox binary is missing: " + sandboxBinary();
        return false;
    }
    const auto cache = fs::temp_directory_path() / ("tovarine-sandbox-catalogue-" + std::to_string (info.st_mtime) + "-" + std::to_string (info.st_size) + ".sqlite3");
    std::error_code ec;
    if (! fs::exists (cache, ec))
    {
        char pattern[] = "/tmp/tovarine-sandbox-build-XXXXXX";
        if (mkdtemp (pattern) == nullptr)
            return (error = "cannot make a build folder", false);
        int buildPort = 0;
        const pid_t builder = launch ({ sandboxBinary(), "--port", "0", "--data", pattern }, buildPort, error);
        if (builder <= 0)
        {
            fs::remove_all (pattern, ec);
            return false;
        }
        terminate (builder);
        // Published by rename, so a test running alongside never copies half a database.
        const auto staged = cache.string() + ".staged-" + std::to_string (getpid());
        fs::copy_file (fs::path (pattern) / "sandbox.sqlite3", staged, fs::copy_options::overwrite_existing, ec);
        if (! ec)
            fs::rename (staged, cache, ec);
        fs::remove_all (pattern, ec);
        fs::remove (staged, ec);
    }
    fs::copy_file (cache, fs::path (folder) / "sandbox.sqlite3", fs::copy_options::overwrite_existing, ec);
    if (ec)
        return (error = "cannot copy the cached catalogue: " + ec.message(), false);
    return true;
}

} // namespace tovarine::test
