/*
 * Serves the sandbox marketplace over HTTP on the loopback address: catalogue search, filters,
 * sign-in, account details, purchases and downloads, release checks, activity reports, media files
 * and a small sign-up page, plus control endpoints when faults are enabled. bind must come before
 * run. It fixes the origin URL, then precompute builds per-record word lists, JSON fragments and
 * sort orders that embed that origin, then routes registers the handlers. Search handlers walk a
 * precomputed order, filter it with SearchQuery and splice in cached JSON with the caller's
 * ownership; purchases and accounts go through Store, and files go through MediaCache.
 */
#include "Server.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <sys/socket.h>

namespace tovarine::sandbox
{

namespace
{
using json = nlohmann::json;
constexpr int defaultPageSize = 40;
constexpr int maximumPageSize = 100;
// The number of failed sign-ins one email may have within a sliding minute before throttled
// refuses further attempts.
constexpr int signInAttemptsPerMinute = 5;
// Credits given to an account created through the sign-up page.
constexpr int signUpCredits = 20;

void sendJson (httplib::Response& response, int status, const json& body)
{
    response.status = status;
    response.set_content (body.dump(), "application/json");
}

// Errors use the {"detail": text} shape that the other answers share.
void sendDetail (httplib::Response& response, int status, const std::string& detail)
{
    sendJson (response, status, json { { "detail", detail } });
}

std::optional<int> parseInt (const std::string& text)
{
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars (text.data(), end, value);
    // Rejects empty text, trailing characters and values outside int: "42" gives 42, "-3" gives
    // -3, while "42a", "" and "+1" give nothing.
    if (ec != std::errc() || p != end || text.empty())
        return std::nullopt;
    return value;
}

std::vector<std::string> words (const std::string& text)
{
    std::vector<std::string> list;
    std::string word;
    // The appended space flushes the last word. Letters and digits are lowercased and any other
    // character splits, so "Deep-House 808s" gives deep, house and 808s.
    for (char c : text + " ")
    {
        if (std::isalnum (static_cast<unsigned char> (c)))
            word += static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
        else if (! word.empty())
            list.push_back (std::move (word)), word.clear();
    }
    return list;
}

// Every term of the query must start some word of the record.
bool matchesTerms (const std::vector<std::string>& terms, const std::vector<std::string>& recordWords)
{
    // Each term is a prefix test: "hou" matches the word "house" but "ouse" does not. An empty
    // term list matches every record.
    for (const auto& term : terms)
        if (std::none_of (recordWords.begin(), recordWords.end(), [&term] (const std::string& w) { return w.compare (0, term.size(), term) == 0; }))
            return false;
    return true;
}

std::vector<std::string> paramValues (const httplib::Request& request, const std::string& name)
{
    std::vector<std::string> values;
    // Collects every value of a repeated parameter, so categories=a&categories=b selects both;
    // empty values are dropped.
    const auto range = request.params.equal_range (name);
    for (auto it = range.first; it != range.second; ++it)
        if (! it->second.empty())
            values.push_back (it->second);
    return values;
}

std::string param (const httplib::Request& request, const std::string& name)
{
    // A missing parameter and an empty one both give an empty string, which callers treat as
    // unset.
    return request.has_param (name.c_str()) ? request.get_param_value (name.c_str()) : std::string();
}

// Ids of a filter's choices; an id the catalogue does not know matches nothing (-1).
std::set<int> choiceIndices (const std::vector<std::string>& ids, const std::vector<Choice>& choices)
{
    std::set<int> indices;
    for (const auto& id : ids)
    {
        const auto found = std::find_if (choices.begin(), choices.end(), [&id] (const Choice& c) { return c.id == id; });
        // Keeping -1 leaves the set non-empty, so a filter that names only unknown ids excludes
        // every record, since records carry indices from 0.
        indices.insert (found != choices.end() ? static_cast<int> (found - choices.begin()) : -1);
    }
    return indices;
}

json choicesJson (const std::vector<Choice>& choices)
{
    auto list = json::array();
    for (const auto& c : choices)
        list.push_back ({ { "id", c.id }, { "title", c.title } });
    return list;
}

std::vector<int> versionParts (const std::string& version)
{
    std::vector<int> parts;
    int value = 0;
    bool any = false;
    // Splits at dots into numbers, treating an empty part as 0: "1.10" gives 1 and 10. The
    // appended dot flushes the last part, and any other character ends the scan.
    for (char c : version + ".")
    {
        if (std::isdigit (static_cast<unsigned char> (c)))
            value = value * 10 + (c - '0'), any = true;
        else if (c == '.')
            parts.push_back (any ? value : 0), value = 0, any = false;
        else
            break;
    }
    return parts;
}

bool isNewer (const std::string& latest, const std::string& current)
{
    auto a = versionParts (latest), b = versionParts (current);
    // Both lists are padded with zeros to the same length and then compared part by part: "1.10"
    // is newer than "1.9", while "2.0" is not newer than "2".
    a.resize (std::max (a.size(), b.size()), 0);
    b.resize (a.size(), 0);
    return a > b;
}

std::string htmlPage (const std::string& title, const std::string& body)
{
    // title and body are inserted as HTML, so callers escape any user text themselves, as the
    // download and welcome pages do.
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title
           + " - Tovarine Sounds sandbox</title></head><body style=\"font-family:sans-serif;max-width:40em;margin:3em auto\"><h1>"
           + title + "</h1>" + body + "</body></html>";
}

std::string htmlEscape (const std::string& text)
{
    // Replaces <, >, & and the double quote with entities; every other character, the single quote
    // included, passes through unchanged.
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string contentDisposition (const std::string& filename)
{
    std::string safe;
    for (char c : filename)
        safe += (c == '"' || c == '\\' || static_cast<unsigned char> (c) < 0x20) ? '_' : c;
    return "attachment; filename=\"" + safe + "\"";
}
// Three decimals are plenty for a drawn overview and keep the answers small.
json waveformJson (const std::vector<float>& waveform)
{
    auto list = json::array();
    for (float v : waveform)
        list.push_back (std::round (static_cast<double> (v) * 1000.0) / 1000.0);
    return list;
}

// One page of the matching records, in the service's paging envelope; every match is counted.
template <typename Matches, typename AppendRecord>
std::string pageOfResults (int page, int pageSize, const std::vector<std::int64_t>& order, Matches&& matches, AppendRecord&& append)
{
    // Zero-based index of the first match on this page: page 3 with size 40 covers matches 80 to
    // 119. long long holds page 1000000 times size 100.
    const auto first = static_cast<long long> (page - 1) * pageSize;
    long long count = 0;
    std::string out;
    // The reservation allows about 3200 bytes per record plus the envelope.
    out.reserve (static_cast<size_t> (pageSize) * 3200 + 64);
    out += "{\"results\":[";
    for (auto id : order)
    {
        if (! matches (id))
            continue;
        // Matches before and after the page are still visited, so count holds every match and not
        // just those on the page.
        if (count >= first && count < first + pageSize)
        {
            if (count > first)
                out += ',';
            append (out, id);
        }
        ++count;
    }
    // The envelope reports the total count and echoes the page and size that were used.
    out += "],\"count\":" + std::to_string (count) + ",\"page\":" + std::to_string (page)
           + ",\"page_size\":" + std::to_string (pageSize) + "}";
    return out;
}
} // namespace

// Parameters of one search request, read by read and tested against each record by matches. Pack
// searches use only the terms, paging, order and the genre and instrument sets.
struct Server::SearchQuery
{
    std::vector<std::string> terms;
    int page = 1;
    int pageSize = defaultPageSize;
    std::string type;
    // Each stays unset unless given; bpm_method decides which of them read keeps.
    std::optional<int> bpmExact, bpmMin, bpmMax;
    // 1 to 12 for a chosen tonic; 0 means any key.
    int tonic = 0;
    // Empty, "1", "2" or "atonal"; read rejects any other value.
    std::string quality;
    // Indices into the genre, instrument and label choice lists, with -1 standing for an id the
    // catalogue does not know.
    std::set<int> genres, instrumentSet, labelSet;
    // read accepts only ids listed in sorts().
    std::string orderBy = "-purchases";
    // 0 means no pack filter.
    std::int64_t packId = 0;

    // Reads and checks the parameters; returns an error text for a malformed one.
    std::string read (const httplib::Request& request, bool forPacks)
    {
        terms = words (param (request, "q"));
        // An absent or empty parameter leaves out unset and passes. Otherwise the text must parse
        // and lie within low to high inclusive, so page=0 and page_size=101 are both rejected.
        auto number = [&request] (const char* name, std::optional<int>& out, int low, int high) -> bool
        {
            const auto text = param (request, name);
            if (text.empty())
                return true;
            out = parseInt (text);
            return out && *out >= low && *out <= high;
        };
        std::optional<int> p, size, tonicValue, pack;
        if (! number ("page", p, 1, 1000000))
            return "\"page\" must be a whole number from 1.";
        if (! number ("page_size", size, 1, maximumPageSize))
            return "\"page_size\" must be a whole number from 1 to 100.";
        page = p.value_or (1);
        pageSize = size.value_or (defaultPageSize);

        const auto order = param (request, "order_by");
        if (! order.empty())
        {
            if (std::none_of (sorts().begin(), sorts().end(), [&order] (const Choice& c) { return c.id == order; }))
                return "Unknown \"order_by\" value.";
            orderBy = order;
        }
        genres = choiceIndices (paramValues (request, "categories"), tovarine::sandbox::genres());
        instrumentSet = choiceIndices (paramValues (request, "categories_2"), instruments());
        // Pack searches return here, so sample-only parameters such as type or bpm are neither
        // read nor checked for them.
        if (forPacks)
            return {};

        type = param (request, "type");
        const auto method = param (request, "bpm_method");
        if (! method.empty() && method != "exact" && method != "range")
            return "\"bpm_method\" must be exact or range.";
        std::optional<int> exact, low, high;
        if (! number ("bpm__exact", exact, 1, 999) || ! number ("bpm__min", low, 0, 999) || ! number ("bpm__max", high, 0, 999))
            return "Tempo values must be whole numbers.";
        // With no bpm_method, both the exact tempo and the bounds apply. "range" drops bpm__exact,
        // and "exact" drops the bounds.
        if (method != "range")
            bpmExact = exact;
        if (method != "exact")
            bpmMin = low, bpmMax = high;

        if (! number ("key_tonic", tonicValue, 1, 12))
            return "\"key_tonic\" must be 1 to 12.";
        tonic = tonicValue.value_or (0);
        quality = param (request, "key_quality");
        if (! quality.empty() && quality != "1" && quality != "2" && quality != "atonal")
            return "\"key_quality\" must be 1, 2 or atonal.";
        labelSet = choiceIndices (paramValues (request, "label"), labels());
        // The upper limit of 1 << 30 keeps the id within int.
        if (! number ("pack_id", pack, 1, 1 << 30))
            return "\"pack_id\" must be a catalogue id.";
        packId = pack.value_or (0);
        return {};
    }

    bool matches (const SampleRecord& s) const
    {
        // Only "loop" and "oneshot" can match; any other non-empty type excludes every sample.
        if (! type.empty() && type != (s.isLoop ? "loop" : "oneshot"))
            return false;
        if (bpmExact && s.bpm != *bpmExact)
            return false;
        // Any bound excludes samples without a tempo (bpm 0). With bpm__min=120 alone, a 128 BPM
        // loop passes and a 90 BPM one does not.
        if ((bpmMin || bpmMax) && (s.bpm == 0 || (bpmMin && s.bpm < *bpmMin) || (bpmMax && s.bpm > *bpmMax)))
            return false;
        // "atonal" asks for quality 0 and ignores key_tonic. Otherwise the tonic and the quality
        // filter independently, with "1" meaning quality 1 and "2" meaning quality 2.
        if (quality == "atonal")
        {
            if (s.quality != 0)
                return false;
        }
        else
        {
            if (tonic != 0 && s.tonic != tonic)
                return false;
            if (! quality.empty() && s.quality != (quality == "1" ? 1 : 2))
                return false;
        }
        if (! genres.empty() && genres.count (s.genre) == 0)
            return false;
        if (! instrumentSet.empty() && instrumentSet.count (s.instrument) == 0)
            return false;
        if (! labelSet.empty() && labelSet.count (s.label) == 0)
            return false;
        return packId == 0 || s.packId == packId;
    }
};

Server::Server (const Catalogue& c, Store& s, std::string dataFolder, ReleaseInfo r, bool withFaults)
    : catalogue (c), store (s), mediaCache (c, dataFolder + "/media"), releaseInfo (std::move (r)), faultsEnabled (withFaults)
{
    // Many short connections at once (one per request, as the plug-in makes them).
    http.new_task_queue = [] { return new httplib::ThreadPool (48); };
    // A kept-alive connection serves at most 100 requests, and request bodies over 1 MiB are
    // refused.
    http.set_keep_alive_max_count (100);
    http.set_payload_max_length (1 << 20);
}

int Server::bind (int port)
{
    // The library listens with a backlog of 5; many clients connecting at once would then wait a second
    // for a SYN retry. Keep the socket's options and raise the backlog once it listens.
    int listeningSocket = -1;
    // Besides turning on address reuse, the callback records the socket it is given, so the
    // backlog can be raised once binding has made that socket listen.
    http.set_socket_options ([&listeningSocket] (socket_t socket)
    {
        int yes = 1;
        setsockopt (socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
        listeningSocket = socket;
    });
    // Port 0 asks for any free port and reports the one chosen; a fixed port reports itself on
    // success. Either way a failure ends up as -1.
    const int bound = port == 0 ? http.bind_to_any_port ("127.0.0.1") : (http.bind_to_port ("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
        return -1;
    if (listeningSocket >= 0)
        ::listen (listeningSocket, SOMAXCONN);
    // The origin must be set before precompute, because every cached record embeds preview,
    // artwork and download URLs built from it.
    originUrl = "http://127.0.0.1:" + std::to_string (bound) + "/";
    // When no download page was configured, the sandbox's own /downloads/bridge/ page is used.
    if (releaseInfo.downloadPage.empty())
        releaseInfo.downloadPage = originUrl + "downloads/bridge/";
    precompute();
    routes();
    return bound;
}

bool Server::run()
{
    // Blocks while serving requests until stop is called, and needs a successful bind first.
    return http.listen_after_bind();
}

void Server::stop()
{
    http.stop();
}

bool Server::isRunning() const
{
    return http.is_running();
}

void Server::precompute()
{
    // The vectors filled here are later indexed by id - 1, so each sample's position in
    // catalogue.samples must be its id minus one; the same holds for packs.
    for (const auto& s : catalogue.samples)
    {
        const auto& pack = *catalogue.pack (s.packId);
        const auto& publisher = labels()[static_cast<size_t> (s.label)].title;
        // Search words come from the sample title, its pack's title and the publisher, so
        // searching a publisher's name finds all of its samples.
        auto w = words (s.title + " " + pack.title + " " + publisher);
        sampleWords.push_back (std::move (w));
        json record {
            { "id", s.id }, { "title", s.title }, { "pack", pack.title }, { "publisher", publisher }, { "key", s.keyText() },
            { "bpm", s.bpm }, { "duration", std::round (s.duration * 1000.0) / 1000.0 }, { "is_loop", s.isLoop },
            { "credit_cost", s.creditCost },
            { "preview_url", originUrl + "media/previews/" + std::to_string (s.id) + "." + s.previewExtension() },
            { "artwork_url", originUrl + "media/artwork/packs/" + std::to_string (pack.id) + ".png" },
            { "download_url", originUrl + "api/v1/commerce/download/" + std::to_string (s.id) + "/" },
            { "pack_id", pack.id }, { "pack_slug", pack.slug },
            { "type", s.isLoop ? "loop" : "oneshot" }, { "genre", genres()[static_cast<size_t> (s.genre)].id },
            { "instrument", instruments()[static_cast<size_t> (s.instrument)].id },
            { "label", labels()[static_cast<size_t> (s.label)].id }, { "key_tonic", s.tonic },
            { "key_quality", s.quality == 0 ? "atonal" : std::to_string (s.quality) }, { "waveform", waveformJson (s.waveform) },
        };
        auto text = record.dump();
        text.pop_back();   // the per-account "owned" is appended per answer
        sampleJson.push_back (std::move (text));
    }
    for (const auto& p : catalogue.packs)
    {
        const auto& publisher = labels()[static_cast<size_t> (p.label)].title;
        packWords.push_back (words (p.title + " " + publisher));
        const auto& preview = *catalogue.sample (p.previewSampleId);
        auto instrumentIds = json::array();
        for (int i : p.instruments)
            instrumentIds.push_back (instruments()[static_cast<size_t> (i)].id);
        json record {
            { "id", p.id }, { "title", p.title }, { "slug", p.slug }, { "publisher", publisher },
            { "preview_url", originUrl + "media/previews/" + std::to_string (preview.id) + "." + preview.previewExtension() },
            { "artwork_url", originUrl + "media/artwork/packs/" + std::to_string (p.id) + ".png" },
            { "sample_count", p.sampleIds.size() }, { "genre", genres()[static_cast<size_t> (p.genre)].id },
            { "instruments", instrumentIds }, { "label", labels()[static_cast<size_t> (p.label)].id },
            { "waveform", waveformJson (preview.waveform) },
        };
        auto text = record.dump();
        text.pop_back();
        packJson.push_back (std::move (text));
    }

    // Builds every sort order once for ids 1 to count. Each order is a stable sort, so ties keep
    // ascending id order.
    auto makeOrders = [] (size_t count, auto purchases, auto age, auto bpm, auto title)
    {
        std::unordered_map<std::string, std::vector<std::int64_t>> orders;
        std::vector<std::int64_t> ids (count);
        for (size_t i = 0; i < count; ++i)
            ids[i] = static_cast<std::int64_t> (i) + 1;
        auto sorted = [&ids] (auto less) { auto copy = ids; std::stable_sort (copy.begin(), copy.end(), less); return copy; };
        orders["-purchases"] = sorted ([&] (auto a, auto b) { return purchases (a) > purchases (b); });
        // The smallest age comes first, so the newest records lead.
        orders["-created"] = sorted ([&] (auto a, auto b) { return age (a) < age (b); });
        // Sounds without a tempo go last in both tempo orders.
        orders["bpm"] = sorted ([&] (auto a, auto b) { return (bpm (a) == 0 ? 1e9 : bpm (a)) < (bpm (b) == 0 ? 1e9 : bpm (b)); });
        // A descending sort already puts a tempo of 0 last.
        orders["-bpm"] = sorted ([&] (auto a, auto b) { return bpm (a) > bpm (b); });
        // Titles compare byte by byte, so uppercase letters sort before lowercase ones.
        orders["title"] = sorted ([&] (auto a, auto b) { return title (a) < title (b); });
        return orders;
    };
    const auto& c = catalogue;
    sampleOrders = makeOrders (c.samples.size(),
                               [&c] (std::int64_t id) { return c.sample (id)->purchases; },
                               [&c] (std::int64_t id) { return c.sample (id)->ageDays; },
                               [&c] (std::int64_t id) { return static_cast<double> (c.sample (id)->bpm); },
                               [&c] (std::int64_t id) { return c.sample (id)->title; });
    packOrders = makeOrders (c.packs.size(),
                             [&c] (std::int64_t id) { return c.pack (id)->purchases; },
                             [&c] (std::int64_t id) { return c.pack (id)->ageDays; },
                             [&c] (std::int64_t id) { return c.pack (id)->meanBpm; },
                             [&c] (std::int64_t id) { return c.pack (id)->title; });
}

std::optional<std::int64_t> Server::authenticate (const httplib::Request& request)
{
    // Only a header that starts with "Token " exactly as written counts. Trailing whitespace is
    // trimmed from the token, and Store decides whether the token names an account.
    const auto header = request.get_header_value ("Authorization");
    const std::string scheme = "Token ";
    if (header.compare (0, scheme.size(), scheme) != 0)
        return std::nullopt;
    auto token = header.substr (scheme.size());
    while (! token.empty() && std::isspace (static_cast<unsigned char> (token.back())))
        token.pop_back();
    return store.accountForToken (token);
}

void Server::routes()
{
    // An explicit Handler, since a bare callable also fits the content-reader overloads.
    auto bind = [this] (void (Server::*method) (const httplib::Request&, httplib::Response&))
    {
        return httplib::Server::Handler ([this, method] (const httplib::Request& q, httplib::Response& r) { (this->*method) (q, r); });
    };
    if (faultsEnabled)
    {
        // Paths under /sandbox/ skip faults so control requests always reach their handlers; every
        // other request first passes through faults.apply.
        http.set_pre_routing_handler ([this] (const httplib::Request& q, httplib::Response& r)
        {
            if (q.path.rfind ("/sandbox/", 0) == 0)
                return httplib::Server::HandlerResponse::Unhandled;
            return faults.apply (q, r, originUrl);
        });
        // Runs after each routed request, so a truncating fault can cut short the real answer.
        http.set_post_routing_handler ([this] (const httplib::Request& q, httplib::Response& r) { faults.finish (q, r); });
        // These control endpoints are registered only in fault mode.
        http.Post ("/sandbox/faults", bind (&Server::control));
        http.Delete ("/sandbox/faults", bind (&Server::control));
        http.Post ("/sandbox/accounts", bind (&Server::control));
    }

    http.Get ("/api/v1/samples/search/", bind (&Server::searchSamples));
    http.Get ("/api/v1/packs/search/", bind (&Server::searchPacks));
    http.Get ("/api/v1/samples/search/filters/", bind (&Server::filters));
    http.Post ("/api-token-auth/", bind (&Server::signIn));
    http.Get ("/api/v1/account/", bind (&Server::accountProfile));
    // \d{1,12} keeps the id small enough for the std::stoll calls in the handlers.
    http.Post (R"(/api/v1/commerce/download/(\d{1,12})/)", bind (&Server::buySample));
    http.Get (R"(/api/v1/commerce/download/(\d{1,12})/)", bind (&Server::fetchSample));
    http.Get (R"(/api/v1/commerce/packs/(\d{1,12})/download/)", bind (&Server::packEndpoint));
    http.Post (R"(/api/v1/commerce/packs/(\d{1,12})/download/)", bind (&Server::packEndpoint));
    http.Get ("/api/v1/bridge/release/", bind (&Server::release));
    http.Post ("/api/v1/bridge/activity/", bind (&Server::activity));
    http.Get ("/api/v1/bridge/activity/", bind (&Server::activity));
    // matches[1] is the id and matches[2] the extension; media reads both.
    http.Get (R"(/media/previews/(\d{1,12})\.(mp3|ogg|wav))", bind (&Server::media));
    http.Get (R"(/media/artwork/packs/(\d{1,12})\.png)", bind (&Server::media));
    http.Get ("/accounts/signup/", bind (&Server::signUp));
    http.Post ("/accounts/signup/", bind (&Server::signUp));

    http.Get ("/", [] (const httplib::Request&, httplib::Response& r)
    {
        r.set_content (htmlPage ("Tovarine Sounds", "<p>This is the local sandbox marketplace. Sign in from the plug-in, or "
                                                    "<a href=\"/accounts/signup/\">create an account</a>.</p>"), "text/html");
    });
    http.Get ("/commerce/credit/", [] (const httplib::Request&, httplib::Response& r)
    {
        r.set_content (htmlPage ("Credits", "<p>The sandbox does not sell credits. Restart it with a fresh data folder "
                                            "for a new demo balance.</p>"), "text/html");
    });
    http.Get ("/downloads/bridge/", [this] (const httplib::Request&, httplib::Response& r)
    {
        r.set_content (htmlPage ("Tovarine Bridge", "<p>Latest version: " + htmlEscape (releaseInfo.latestVersion) + "</p>"), "text/html");
    });

    // Only a 404 with an empty body gets the JSON detail, so a handler's own error body is kept,
    // and other statuses are left alone.
    http.set_error_handler ([] (const httplib::Request&, httplib::Response& r)
    {
        if (r.body.empty() && r.status == 404)
            sendDetail (r, 404, "Not found.");
    });
    // Any exception that escapes a handler becomes a 500 with a JSON detail.
    http.set_exception_handler ([] (const httplib::Request&, httplib::Response& r, std::exception_ptr)
    {
        sendDetail (r, 500, "The sandbox failed to answer this request.");
    });
}

void Server::searchSamples (const httplib::Request& request, httplib::Response& response)
{
    SearchQuery query;
    if (const auto error = query.read (request, false); ! error.empty())
        return sendDetail (response, 400, error);

    const auto account = authenticate (request);
    // A missing or unknown token gets an empty owned set, so every record reports owned as false.
    const auto owned = account ? store.owned (*account) : std::make_shared<const OwnedSet>();

    response.set_content (pageOfResults (query.page, query.pageSize, sampleOrders.at (query.orderBy),
        [&] (std::int64_t id)
        {
            // The field filters run first; the word match only runs for records that pass them.
            return query.matches (*catalogue.sample (id))
                   && (query.terms.empty() || matchesTerms (query.terms, sampleWords[static_cast<size_t> (id - 1)]));
        },
        [&] (std::string& out, std::int64_t id)
        {
            // The cached fragment lacks its closing brace, which is added together with the owned
            // field.
            out += sampleJson[static_cast<size_t> (id - 1)];
            out += owned->count (id) != 0 ? ",\"owned\":true}" : ",\"owned\":false}";
        }), "application/json");
}

void Server::searchPacks (const httplib::Request& request, httplib::Response& response)
{
    SearchQuery query;
    if (const auto error = query.read (request, true); ! error.empty())
        return sendDetail (response, 400, error);

    const auto account = authenticate (request);
    const auto owned = account ? store.owned (*account) : std::make_shared<const OwnedSet>();

    response.set_content (pageOfResults (query.page, query.pageSize, packOrders.at (query.orderBy),
        [&] (std::int64_t id)
        {
            const auto& p = *catalogue.pack (id);
            // A pack matches a genre by its own genre, and an instrument set when any of its
            // instruments is in the set. Key, tempo, type, label and pack filters do not apply to
            // packs.
            return (query.genres.empty() || query.genres.count (p.genre) != 0)
                   && (query.instrumentSet.empty()
                       || std::any_of (p.instruments.begin(), p.instruments.end(), [&query] (int i) { return query.instrumentSet.count (i) != 0; }))
                   && (query.terms.empty() || matchesTerms (query.terms, packWords[static_cast<size_t> (id - 1)]));
        },
        [&] (std::string& out, std::int64_t id)
        {
            const auto& p = *catalogue.pack (id);
            // owned is true only when every sample in the pack is owned: a pack of 4 with 3 owned
            // reports 3 and false, and a pack with no samples reports true.
            const auto ownedCount = std::count_if (p.sampleIds.begin(), p.sampleIds.end(), [&owned] (std::int64_t s) { return owned->count (s) != 0; });
            out += packJson[static_cast<size_t> (id - 1)];
            out += ",\"owned_sample_count\":" + std::to_string (ownedCount)
                   + (ownedCount == static_cast<long> (p.sampleIds.size()) ? ",\"owned\":true}" : ",\"owned\":false}");
        }), "application/json");
}

void Server::filters (const httplib::Request&, httplib::Response& response)
{
    static const char* const notes[] = { "C", "C#/Db", "D", "D#/Eb", "E", "F", "F#/Gb", "G", "G#/Ab", "A", "A#/Bb", "B" };
    auto tonics = json::array();
    // Tonic ids run from "1" for C to "12" for B, matching key_tonic in searches.
    for (int i = 0; i < 12; ++i)
        tonics.push_back ({ { "id", std::to_string (i + 1) }, { "title", notes[i] } });
    // The tempo bounds cover only samples that have a tempo; when none do, the answer keeps 1000
    // and 0.
    int low = 1000, high = 0;
    for (const auto& s : catalogue.samples)
        if (s.bpm > 0)
            low = std::min (low, s.bpm), high = std::max (high, s.bpm);

    sendJson (response, 200, json {
        { "types", choicesJson (sampleTypes()) },
        { "key_tonics", tonics },
        { "key_qualities", json::array ({ { { "id", "1" }, { "title", "Major" } }, { { "id", "2" }, { "title", "Minor" } },
                                          { { "id", "atonal" }, { "title", "Atonal" } } }) },
        { "genres", choicesJson (genres()) },
        { "instruments", choicesJson (instruments()) },
        { "labels", choicesJson (labels()) },
        { "sorts", choicesJson (sorts()) },
        { "bpm", { { "minimum", low }, { "maximum", high } } },
    });
}

bool Server::throttled (const std::string& email)
{
    std::lock_guard<std::mutex> guard (signInLock);
    // Failure times live in a deque per email. Times older than a minute are dropped, and five
    // remaining ones refuse the attempt, so failures at 0 to 20 s block that email until the first
    // one ages out at 60 s.
    auto& failures = failedSignIns[email];
    const auto cutoff = std::chrono::steady_clock::now() - std::chrono::minutes (1);
    while (! failures.empty() && failures.front() < cutoff)
        failures.pop_front();
    return failures.size() >= static_cast<size_t> (signInAttemptsPerMinute);
}

void Server::recordFailure (const std::string& email)
{
    std::lock_guard<std::mutex> guard (signInLock);
    failedSignIns[email].push_back (std::chrono::steady_clock::now());
}

void Server::signIn (const httplib::Request& request, httplib::Response& response)
{
    auto email = param (request, "username");
    auto password = param (request, "password");
    // Form or query values are read first. A JSON body then overrides each field it contains, and
    // a body that fails to parse leaves them unchanged.
    if (request.get_header_value ("Content-Type").rfind ("application/json", 0) == 0)
    {
        const auto body = json::parse (request.body, nullptr, false);
        if (body.is_object())
        {
            email = body.value ("username", email);
            password = body.value ("password", password);
        }
    }
    if (email.empty() || password.empty())
        return sendJson (response, 400, json { { "non_field_errors", { "Enter an email address and a password." } } });

    // The throttle key is the lowercased email, so case variants share one failure count, while
    // the store receives the email as typed.
    std::string key;
    for (char c : email)
        key += static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    // This check comes before the password check, so even correct credentials are refused while
    // the email is throttled.
    if (throttled (key))
        return sendDetail (response, 429, "Too many failed sign-ins. Try again in a minute.");

    const auto account = store.checkPassword (email, password);
    if (! account)
    {
        recordFailure (key);
        return sendJson (response, 400, json { { "non_field_errors", { "Unable to log in with provided credentials." } } });
    }
    {
        std::lock_guard<std::mutex> guard (signInLock);
        // A successful sign-in forgets all earlier failures for this email.
        failedSignIns.erase (key);
    }
    const auto token = store.issueToken (account->id);
    // An empty token means the store could not issue one.
    if (token.empty())
        return sendDetail (response, 500, "The sign-in could not be completed.");
    sendJson (response, 200, json { { "token", token } });
}

void Server::accountProfile (const httplib::Request& request, httplib::Response& response)
{
    const auto id = authenticate (request);
    // A valid token whose account can no longer be found is answered as unauthenticated.
    const auto account = id ? store.account (*id) : std::nullopt;
    if (! account)
        return sendDetail (response, 401, "Authentication credentials were not provided or are not valid.");
    sendJson (response, 200, json { { "email", account->email }, { "credits", account->credits } });
}

void Server::buySample (const httplib::Request& request, httplib::Response& response)
{
    const auto accountId = authenticate (request);
    if (! accountId)
        return sendDetail (response, 401, "Please sign in to download samples.");
    // The route allows at most 12 digits, so the id always fits std::stoll.
    const auto* sample = catalogue.sample (std::stoll (request.matches[1]));
    if (sample == nullptr)
        return sendDetail (response, 404, "Not found.");

    // POST buys the sample. Buying an owned sample gives alreadyOwned, which is answered like a
    // purchase with the charged amount the store reports.
    const auto result = store.purchaseSample (*accountId, sample->id, sample->creditCost);
    switch (result.outcome)
    {
        case ChargeOutcome::charged:
        case ChargeOutcome::alreadyOwned:
            return sendJson (response, 200, json { { "filename", MediaCache::wavFileName (*sample) }, { "charged", result.charged },
                                                   { "credits", result.balance }, { "owned", true } });
        case ChargeOutcome::insufficientCredits:
            return sendDetail (response, 402, "Not enough credits: this sample costs " + std::to_string (result.price)
                                              + " and your balance is " + std::to_string (result.balance) + ".");
        // Both outcomes fall through to the same 500 answer below.
        case ChargeOutcome::priceChanged:
        case ChargeOutcome::failed:
            break;
    }
    sendDetail (response, 500, "The purchase could not be completed. No credits were taken.");
}

void Server::fetchSample (const httplib::Request& request, httplib::Response& response)
{
    const auto accountId = authenticate (request);
    if (! accountId)
        return sendDetail (response, 401, "Please sign in to download samples.");
    const auto* sample = catalogue.sample (std::stoll (request.matches[1]));
    if (sample == nullptr)
        return sendDetail (response, 404, "Not found.");
    // GET downloads only what the account already owns; buying is the POST on the same URL.
    if (store.owned (*accountId)->count (sample->id) == 0)
        return sendDetail (response, 403, "Buy this sample before downloading it.");

    const auto path = mediaCache.sampleWav (*sample);
    const auto bytes = path ? readWholeFile (*path) : std::nullopt;
    if (! bytes)
        return sendDetail (response, 500, "The sample file could not be prepared.");
    response.set_header ("Content-Disposition", contentDisposition (MediaCache::wavFileName (*sample)));
    response.set_content (*bytes, "audio/wav");
}

void Server::packEndpoint (const httplib::Request& request, httplib::Response& response)
{
    const auto accountId = authenticate (request);
    if (! accountId)
        return sendDetail (response, 401, "Please sign in to buy packs.");
    const auto* pack = catalogue.pack (std::stoll (request.matches[1]));
    if (pack == nullptr)
        return sendDetail (response, 404, "Not found.");

    const auto owned = store.owned (*accountId);
    const auto ownedCount = static_cast<int> (std::count_if (pack->sampleIds.begin(), pack->sampleIds.end(),
                                                             [&owned] (std::int64_t s) { return owned->count (s) != 0; }));
    const bool ownsAll = ownedCount == static_cast<int> (pack->sampleIds.size());
    const auto filename = pack->slug + ".zip";

    // One URL serves three actions: GET with quote=1 prices the pack for this account, a plain GET
    // downloads it once every sample is owned, and POST buys it.
    if (request.method == "GET")
    {
        // A quote needs no ownership; packPriceFor is given this account's owned set along with
        // the pack.
        if (param (request, "quote") == "1")
            return sendJson (response, 200, json { { "credits", packPriceFor (*owned, *pack, catalogue) },
                                                   { "sample_count", pack->sampleIds.size() },
                                                   { "owned_sample_count", ownedCount }, { "owned", ownsAll } });
        if (! ownsAll)
            return sendDetail (response, 403, "Buy this pack before downloading it.");
        const auto path = mediaCache.packArchive (*pack);
        const auto bytes = path ? readWholeFile (*path) : std::nullopt;
        if (! bytes)
            return sendDetail (response, 500, "The pack archive could not be prepared.");
        response.set_header ("Content-Disposition", contentDisposition (filename));
        response.set_content (*bytes, "application/zip");
        return;
    }

    // credits is the price the client agreed to pay. If the store's price differs, the answer is
    // 409 with the new price, and the client must confirm again.
    const auto credits = parseInt (param (request, "credits"));
    if (! credits)
        return sendDetail (response, 400, "The pack price to pay is missing.");
    const auto result = store.purchasePack (*accountId, *pack, catalogue, *credits);
    switch (result.outcome)
    {
        case ChargeOutcome::charged:
        case ChargeOutcome::alreadyOwned:
            return sendJson (response, 200, json { { "filename", filename }, { "charged", result.charged },
                                                   { "credits", result.balance }, { "owned", true } });
        case ChargeOutcome::priceChanged:
            return sendDetail (response, 409, "The price of this pack is now " + std::to_string (result.price)
                                              + " credits. Please confirm the new price.");
        case ChargeOutcome::insufficientCredits:
            return sendDetail (response, 402, "Not enough credits: this pack costs " + std::to_string (result.price)
                                              + " and your balance is " + std::to_string (result.balance) + ".");
        case ChargeOutcome::failed:
            break;
    }
    sendDetail (response, 500, "The purchase could not be completed. No credits were taken.");
}

void Server::release (const httplib::Request& request, httplib::Response& response)
{
    const auto current = param (request, "current_version");
    // Without current_version the answer never offers an upgrade.
    sendJson (response, 200, json {
        { "upgrade_available", ! current.empty() && isNewer (releaseInfo.latestVersion, current) },
        { "latest_version", releaseInfo.latestVersion },
        { "message", releaseInfo.message },
        { "download_url", releaseInfo.downloadPage },
    });
}

void Server::activity (const httplib::Request& request, httplib::Response& response)
{
    const auto accountId = authenticate (request);
    if (! accountId)
        return sendDetail (response, 401, "Authentication credentials were not provided or are not valid.");
    // GET lists this account's events. POST stores one, which must be a JSON object with a string
    // "event".
    if (request.method == "GET")
    {
        const auto events = store.activityFor (*accountId);
        return sendJson (response, 200, json { { "count", events.size() }, { "results", events } });
    }
    const auto body = json::parse (request.body, nullptr, false);
    if (! body.is_object() || ! body.contains ("event") || ! body["event"].is_string())
        return sendDetail (response, 400, "An activity report is a JSON object with an \"event\".");
    if (! store.recordActivity (*accountId, body))
        return sendDetail (response, 500, "The activity could not be stored.");
    sendJson (response, 201, json { { "recorded", true } });
}

void Server::media (const httplib::Request& request, httplib::Response& response)
{
    const auto id = std::stoll (request.matches[1]);
    std::optional<std::string> path;
    std::string type;
    // Both media routes share this handler, and the path prefix tells a preview from artwork.
    if (request.path.rfind ("/media/previews/", 0) == 0)
    {
        const auto* sample = catalogue.sample (id);
        if (sample == nullptr)
            return sendDetail (response, 404, "Not found.");
        const std::string extension = request.matches[2];
        path = mediaCache.preview (*sample, extension);
        type = extension == "mp3" ? "audio/mpeg" : extension == "ogg" ? "audio/ogg" : "audio/wav";
    }
    else
    {
        const auto* pack = catalogue.pack (id);
        if (pack == nullptr)
            return sendDetail (response, 404, "Not found.");
        path = mediaCache.artwork (*pack);
        type = "image/png";
    }
    const auto bytes = path ? readWholeFile (*path) : std::nullopt;
    if (! bytes)
        return sendDetail (response, 500, "The file could not be prepared.");
    // A rendered file is kept once it has been made, so clients may cache it for a day (86400
    // seconds).
    response.set_header ("Cache-Control", "public, max-age=86400");
    response.set_content (*bytes, type.c_str());
}

void Server::signUp (const httplib::Request& request, httplib::Response& response)
{
    static const std::string form = "<form method=\"post\"><p><label>Email <input name=\"email\" type=\"email\"></label></p>"
                                    "<p><label>Password <input name=\"password\" type=\"password\"></label></p>"
                                    "<p><button>Create account</button></p></form>";
    if (request.method == "GET")
        return response.set_content (htmlPage ("Create an account", form), "text/html");

    const auto email = param (request, "email");
    const auto password = param (request, "password");
    // Only checks for an @ and at least 8 characters, so "a@b" with any 8-character password
    // passes.
    if (email.find ('@') == std::string::npos || password.size() < 8)
    {
        response.status = 400;
        return response.set_content (htmlPage ("Create an account", "<p>Enter an email address and a password of at least 8 characters.</p>" + form), "text/html");
    }
    // An existing email and a failed store write give the same message, so the page does not
    // reveal which one happened.
    if (store.hasAccount (email) || ! store.putAccount (email, password, signUpCredits))
    {
        response.status = 400;
        return response.set_content (htmlPage ("Create an account", "<p>That email address cannot be used.</p>" + form), "text/html");
    }
    response.status = 201;
    // The email is escaped before it goes into the page.
    response.set_content (htmlPage ("Welcome", "<p>Your sandbox account " + htmlEscape (email) + " has "
                                               + std::to_string (signUpCredits) + " credits. Sign in from the plug-in.</p>"), "text/html");
}

void Server::control (const httplib::Request& request, httplib::Response& response)
{
    // Requests from any other remote address are refused with 403.
    if (request.remote_addr != "127.0.0.1")
        return sendDetail (response, 403, "Control requests are accepted from this computer only.");
    if (request.path == "/sandbox/faults" && request.method == "DELETE")
    {
        faults.clear();
        return sendJson (response, 200, json { { "cleared", true } });
    }
    // A body that fails to parse becomes a discarded value, which Faults::parse and the account
    // checks both reject.
    const auto body = json::parse (request.body, nullptr, false);
    if (request.path == "/sandbox/faults")
    {
        std::string error;
        auto fault = Faults::parse (body, error);
        if (! fault)
            return sendDetail (response, 400, error);
        faults.arm (std::move (*fault));
        return sendJson (response, 201, json { { "armed", true } });
    }
    // /sandbox/accounts: make a test account with a chosen balance.
    if (! body.is_object() || ! body.contains ("email") || ! body["email"].is_string() || ! body.contains ("password")
        || ! body["password"].is_string() || ! body.value ("credits", json (0)).is_number_integer())
        return sendDetail (response, 400, "An account needs \"email\", \"password\" and integer \"credits\".");
    // credits defaults to 0 when absent; when present it must be an integer, which the check above
    // enforces.
    const auto account = store.putAccount (body["email"].get<std::string>(), body["password"].get<std::string>(), body.value ("credits", 0));
    if (! account)
        return sendDetail (response, 500, "The account could not be stored.");
    sendJson (response, 201, json { { "id", account->id }, { "email", account->email }, { "credits", account->credits } });
}

} // namespace tovarine::sandbox
