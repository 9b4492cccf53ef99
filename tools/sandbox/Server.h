#pragma once

#include "Catalogue.h"
#include "Faults.h"
#include "MediaCache.h"
#include "Store.h"

#include <httplib.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tovarine::sandbox
{

struct ReleaseInfo
{
    std::string latestVersion = "0.1.0";
    std::string message;
    std::string downloadPage;   // empty: the sandbox's own download page
};

// The marketplace's HTTP face: routes, authentication, search, commerce, release and activity.
class Server
{
public:
    Server (const Catalogue& catalogue, Store& store, std::string dataFolder, ReleaseInfo release, bool faultsEnabled);

    // Binds 127.0.0.1 on the port (0 picks a free one); returns the port, or -1.
    int bind (int port);
    // Serves until stop(); returns false when the server could not run.
    bool run();
    // Ends run(). The library ignores a stop that comes before its loop has started: callers
    // wait for isRunning() first.
    void stop();
    bool isRunning() const;

    std::string origin() const { return originUrl; }   // "http://127.0.0.1:PORT/"

private:
    struct SearchQuery;

    void routes();
    void precompute();
    std::optional<std::int64_t> authenticate (const httplib::Request& request);

    void searchSamples (const httplib::Request&, httplib::Response&);
    void searchPacks (const httplib::Request&, httplib::Response&);
    void filters (const httplib::Request&, httplib::Response&);
    void signIn (const httplib::Request&, httplib::Response&);
    void accountProfile (const httplib::Request&, httplib::Response&);
    void buySample (const httplib::Request&, httplib::Response&);
    void fetchSample (const httplib::Request&, httplib::Response&);
    void packEndpoint (const httplib::Request&, httplib::Response&);
    void release (const httplib::Request&, httplib::Response&);
    void activity (const httplib::Request&, httplib::Response&);
    void media (const httplib::Request&, httplib::Response&);
    void signUp (const httplib::Request&, httplib::Response&);
    void control (const httplib::Request&, httplib::Response&);

    bool throttled (const std::string& email);
    void recordFailure (const std::string& email);

    const Catalogue& catalogue;
    Store& store;
    MediaCache mediaCache;
    ReleaseInfo releaseInfo;
    bool faultsEnabled;
    Faults faults;
    httplib::Server http;
    std::string originUrl;

    // Search data built once at start: lower-case words and the JSON of each record minus its
    // per-account fields, plus the catalogue in every sort order.
    std::vector<std::vector<std::string>> sampleWords, packWords;
    std::vector<std::string> sampleJson, packJson;
    std::unordered_map<std::string, std::vector<std::int64_t>> sampleOrders, packOrders;

    std::mutex signInLock;
    std::unordered_map<std::string, std::deque<std::chrono::steady_clock::time_point>> failedSignIns;
};

} // namespace tovarine::sandbox
