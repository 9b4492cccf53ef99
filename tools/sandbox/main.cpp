// tovarine-sandbox: a local Tovarine Sounds marketplace for trying and testing the plug-in without an
// account or a network. Listens on 127.0.0.1 only.

#include "Catalogue.h"
#include "Server.h"
#include "Store.h"
#include "Synth.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using namespace tovarine::sandbox;

namespace
{
// Command-line settings. Port 0 lets the server choose a free port, and each other field keeps the
// default shown here unless its flag is given.
struct Options
{
    int port = 0;
    std::string dataFolder;
    bool faults = false;
    std::uint64_t seed = 20240517;
    ReleaseInfo release;
    std::string demoEmail = "demo@tovarine.test";
    std::string demoPassword = "tovarine-demo";
    int demoCredits = 100;
};

void usage()
{
    std::cerr << "usage: tovarine-sandbox --data FOLDER [--port N] [--faults] [--seed N]\n"
                 "         [--latest-version V] [--release-message TEXT] [--download-page URL]\n"
                 "         [--demo-email E] [--demo-password P] [--demo-credits N]\n"
                 "  --port 0 (the default) picks a free port; the chosen one is printed.\n"
                 "  --faults enables the fault control endpoint /sandbox/faults for tests.\n";
}

// Walks argv in order, and a flag given twice keeps its last value. A flag with no following
// value, an unknown flag, or a number that std::stoi or std::stoull cannot parse (they throw)
// returns false, and main then prints the usage text.
bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        // Advances i past the value it returns, so the loop never reads a flag's value as a flag.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        try
        {
            if (name == "--faults")
                options.faults = true;
            else if ((name == "--port") && (v = value()))
                options.port = std::stoi (v);
            else if (name == "--data" && (v = value()))
                options.dataFolder = v;
            else if (name == "--seed" && (v = value()))
                options.seed = std::stoull (v);
            else if (name == "--latest-version" && (v = value()))
                options.release.latestVersion = v;
            else if (name == "--release-message" && (v = value()))
                options.release.message = v;
            else if (name == "--download-page" && (v = value()))
                options.release.downloadPage = v;
            else if (name == "--demo-email" && (v = value()))
                options.demoEmail = v;
            else if (name == "--demo-password" && (v = value()))
                options.demoPassword = v;
            else if (name == "--demo-credits" && (v = value()))
                options.demoCredits = std::stoi (v);
            else
                return false;
        }
        catch (const std::exception&)
        {
            return false;
        }
    }
    // Only --data is required. A port that stoi accepts but that is outside 0 to 65535, such as
    // 70000 or -1, is rejected here.
    return ! options.dataFolder.empty() && options.port >= 0 && options.port < 65536;
}

// Builds the catalogue and its waveforms on two threads, with a progress line when it takes a while.
Catalogue buildCatalogue (std::uint64_t seed)
{
    const auto started = std::chrono::steady_clock::now();
    auto catalogue = Catalogue::generate (seed);
    // next hands out sample indices: the atomic post-increment gives each index to exactly one of
    // the two workers. done counts finished analyses for the progress thread.
    std::atomic<size_t> next { 0 }, done { 0 };
    auto work = [&]
    {
        for (size_t i; (i = next++) < catalogue.samples.size();)
        {
            Synth::analyse (catalogue.samples[i]);
            ++done;
        }
    };
    // The helper thread and the calling thread (work() below) split the samples between them.
    std::thread helper (work);
    std::thread progress ([&]
    {
        // A line redrawn in place on a terminal; a line every second in a log.
        const bool terminal = isatty (STDERR_FILENO) != 0;
        bool shown = false;
        int ticks = 0;
        // Stops once every sample has been analysed. With an empty catalogue it stops at once and
        // prints nothing.
        while (done < catalogue.samples.size())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            // On a terminal every 100 ms tick redraws the line. In a log only every tenth tick
            // prints, which is about once a second.
            const bool due = terminal ? true : (++ticks % 10 == 0);
            // Nothing is printed during the first second, so a quick build leaves no output.
            if (due && std::chrono::steady_clock::now() - started > std::chrono::seconds (1))
            {
                std::fprintf (stderr, terminal ? "\rBuilding the sandbox catalogue: %zu of %zu sounds" : "Building the sandbox catalogue: %zu of %zu sounds\n",
                              done.load(), catalogue.samples.size());
                shown = true;
            }
        }
        if (shown)
            std::fprintf (stderr, "%sBuilding the sandbox catalogue: %zu of %zu sounds, done\n", terminal ? "\r" : "", done.load(), catalogue.samples.size());
    });
    work();
    // Both threads must be joined before returning, because their lambdas hold references to the
    // local catalogue.
    helper.join();
    progress.join();
    return catalogue;
}

// The demo account owns a few loose samples and one whole pack, so every row state can be seen at once.
void seedDemoAccount (Store& store, const Catalogue& catalogue, const Options& options)
{
    // When putAccount yields no account, nothing is granted and the store keeps no demo ownership.
    const auto account = store.putAccount (options.demoEmail, options.demoPassword, options.demoCredits);
    if (! account)
        return;
    std::vector<std::int64_t> owned = catalogue.pack (2)->sampleIds;
    // Takes one sample from each of these packs, at index packId % 3. For example, pack 3 gives
    // sampleIds[0], pack 4 gives sampleIds[1] and pack 5 gives sampleIds[2].
    for (std::int64_t packId : { 1, 3, 4, 5, 6 })
        owned.push_back (catalogue.pack (packId)->sampleIds[static_cast<size_t> (packId % 3)]);
    store.grantForFree (account->id, owned);
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    // Exit code 2 marks a usage error; later failures exit with 1.
    if (! parse (argc, argv, options))
    {
        usage();
        return 2;
    }

    // Signals are taken by one waiting thread, so stopping is an ordinary call rather than work in a handler.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    // Blocked before any thread is started, so every thread inherits the mask and only sigwait in
    // the waiter receives SIGINT and SIGTERM.
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);
    // Ignoring SIGPIPE makes a write to a closed client connection fail as an error instead of
    // ending the process.
    std::signal (SIGPIPE, SIG_IGN);

    std::error_code ec;
    // A failure here is ignored; it shows up as Store::open failing just below.
    std::filesystem::create_directories (options.dataFolder, ec);
    std::string error;
    auto store = Store::open ((std::filesystem::path (options.dataFolder) / "sandbox.sqlite3").string(), error);
    if (store == nullptr)
    {
        std::cerr << "tovarine-sandbox: " << error << "\n";
        return 1;
    }

    // Only when the store holds no catalogue is one built, saved with its seed, and the demo
    // account seeded. A later run on the same data folder therefore ignores --seed and the demo
    // flags.
    auto catalogue = store->loadCatalogue();
    if (! catalogue)
    {
        catalogue = buildCatalogue (options.seed);
        if (! store->saveCatalogue (*catalogue, options.seed))
        {
            std::cerr << "tovarine-sandbox: the catalogue could not be stored\n";
            return 1;
        }
        seedDemoAccount (*store, *catalogue, options);
    }

    Server server (*catalogue, *store, options.dataFolder, options.release, options.faults);
    // bind returns the port actually bound, which matters when 0 was asked for; a result of zero
    // or less means failure.
    const int port = server.bind (options.port);
    if (port <= 0)
    {
        std::cerr << "tovarine-sandbox: cannot listen on 127.0.0.1:" << options.port << "\n";
        return 1;
    }

    std::atomic<bool> runEnded { false };
    std::thread signalWaiter ([&server, &stopSignals, &runEnded]
    {
        int signal = 0;
        sigwait (&stopSignals, &signal);
        // A client may stop us as soon as it reads the line below, before the loop runs.
        while (! runEnded.load() && ! server.isRunning())
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        // Called from this thread only after the server has started running or run() has already
        // returned.
        server.stop();
    });

    std::cout << "tovarine-sandbox listening on http://127.0.0.1:" << port << std::endl;
    std::cout << "demo account: " << options.demoEmail << " / " << options.demoPassword << std::endl;
    const bool served = server.run();
    // Without this flag the waiter would keep polling forever after run() returns, because
    // isRunning() would then stay false.
    runEnded.store (true);

    // Wake the waiter when the server ended by itself.
    kill (getpid(), SIGTERM);
    // The SIGTERM sent above releases the waiter's sigwait if the server stopped by itself. If a
    // signal had already woken the waiter, this extra SIGTERM stays pending and blocked.
    signalWaiter.join();
    return served ? 0 : 1;
}
