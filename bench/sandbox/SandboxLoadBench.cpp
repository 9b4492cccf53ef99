// 200 concurrent clients send a mixed search load to a private sandbox for a fixed time, one connection
// per request as the plug-in makes them; prints latency percentiles, throughput and the server's CPU use.
// Usage: SandboxLoadBench [seconds (20)] [clients (200)] [pause between a client's requests, ms (100)]

#include "SandboxFixture.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Each entry is appended to the search path with page_size=40; clients pick entries at random.
const char* const queries[] = {
    "q=&page=1", "q=&page=2", "q=&page=5&order_by=-created", "q=bass&page=1", "q=warm%20loop&page=1",
    "q=&type=loop&bpm_method=range&bpm__min=110&bpm__max=130", "q=&key_tonic=10&key_quality=2",
    "q=&categories=house&categories=techno&page=2", "q=&categories_2=drums&type=loop&order_by=bpm",
    "q=&label=copperline", "q=piano&key_quality=1", "q=&bpm_method=exact&bpm__exact=124",
};

// Returns the process's user plus system CPU time in seconds, read from /proc/<pid>/stat.
double cpuSeconds (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    std::getline (stat, line);
    // Parsing starts after the last ')' and its space, so a command name containing spaces or
    // parentheses can't shift fields; the first token is field 3.
    std::istringstream fields (line.substr (line.rfind (')') + 2));
    std::string field;
    unsigned long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        // Fields 14 and 15 are user and system time in clock ticks; 250 ticks at 100 ticks per
        // second gives 2.5 s.
        if (i == 14) user = std::stoul (field);
        if (i == 15) system = std::stoul (field);
    }
    return static_cast<double> (user + system) / static_cast<double> (sysconf (_SC_CLK_TCK));
}
} // namespace

int main (int argc, char** argv)
{
    // atoi gives 0 for non-numeric text, which the clamp turns into 1 second and 1 client.
    const int seconds = argc > 1 ? std::clamp (std::atoi (argv[1]), 1, 120) : 20;
    const int clients = argc > 2 ? std::clamp (std::atoi (argv[2]), 1, 400) : 200;
    // A person searches at most a few times a second; 0 turns each client into a closed loop that saturates the server.
    const int pauseMs = argc > 3 ? std::clamp (std::atoi (argv[3]), 0, 10000) : 100;

    tovarine::test::SandboxFixture sandbox;
    if (! sandbox.isRunning())
    {
        std::fprintf (stderr, "sandbox did not start: %s\n", sandbox.failure().c_str());
        return 1;
    }

    // Warm up: the first answers build nothing, but let the server settle.
    {
        httplib::Client client ("127.0.0.1", sandbox.getPort());
        for (const auto* q : queries)
            client.Get ((std::string ("/api/v1/samples/search/?") + q + "&page_size=40").c_str());
    }

    std::atomic<bool> running { true };
    std::atomic<long> failures { 0 };
    std::mutex lock;
    std::vector<double> latencies;
    std::vector<std::thread> threads;
    const double cpuBefore = cpuSeconds (sandbox.processId());
    const auto started = std::chrono::steady_clock::now();

    // Each client's generator is seeded with its index, so every run sends each client the same
    // query order.
    for (int c = 0; c < clients; ++c)
        threads.emplace_back ([&, c]
        {
            std::mt19937 random (static_cast<unsigned> (c));
            std::vector<double> mine;
            while (running)
            {
                httplib::Client client ("127.0.0.1", sandbox.getPort());
                client.set_connection_timeout (10);
                client.set_read_timeout (10);
                const auto path = std::string ("/api/v1/samples/search/?") + queries[random() % std::size (queries)] + "&page_size=40";
                const auto t0 = std::chrono::steady_clock::now();
                const auto result = client.Get (path.c_str());
                const auto t1 = std::chrono::steady_clock::now();
                // Failed requests are only counted, so the percentiles and throughput cover
                // successes alone.
                if (! result || result->status != 200)
                    ++failures;
                else
                    mine.push_back (std::chrono::duration<double, std::milli> (t1 - t0).count());
                // The pause is uniform from pauseMs/2 to pauseMs*3/2, for a mean of pauseMs; at
                // 100 it falls between 50 and 150 ms.
                if (pauseMs > 0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (pauseMs / 2 + static_cast<int> (random() % static_cast<unsigned> (pauseMs + 1))));
            }
            // Each thread merges its own latencies once, after its loop ends, so the lock is taken
            // only once per thread.
            std::lock_guard<std::mutex> guard (lock);
            latencies.insert (latencies.end(), mine.begin(), mine.end());
        });

    std::this_thread::sleep_for (std::chrono::seconds (seconds));
    running = false;
    for (auto& t : threads)
        t.join();
    // Measured after the joins, so requests still in flight when running was cleared are included
    // and elapsed can exceed seconds.
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const double cpu = cpuSeconds (sandbox.processId()) - cpuBefore;

    std::sort (latencies.begin(), latencies.end());
    // The rank is truncated from p·(n−1): with 1001 latencies, p99 is index 990.
    auto percentile = [&latencies] (double p) { return latencies.empty() ? 0.0 : latencies[static_cast<size_t> (p * static_cast<double> (latencies.size() - 1))]; };
    const double throughput = static_cast<double> (latencies.size()) / elapsed;
    std::printf ("sandbox search load: %d clients, %.1f s, 40-result pages, %d ms mean pause\n", clients, elapsed, pauseMs);
    std::printf ("  requests %zu, failed %ld, throughput %.0f requests/s\n", latencies.size(), failures.load(), throughput);
    std::printf ("  latency p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile (0.5), percentile (0.9), percentile (0.99),
                 latencies.empty() ? 0.0 : latencies.back());
    // Cores are CPU seconds over wall seconds, so 6 s over 20 s is 0.3 cores; that figure is then
    // divided by throughput per 100 requests/s.
    std::printf ("  server CPU %.2f cores, %.3f cores per 100 requests/s\n", cpu / elapsed, throughput > 0 ? (cpu / elapsed) / (throughput / 100.0) : 0.0);
    return 0;
}
