/*
 * Talks to the marketplace service over HTTP and turns its JSON answers into the catalogue
 * records. Each ApiClient request builds an address under baseUrl, adds its header lines, calls
 * requestJson, then passes the parsed answer and status to the matching ...FromJson function,
 * which can also be called on its own. Those readers bound every number through small helpers, so
 * values outside a record's range read as 0, and set ok only when the status and the required
 * fields agree. No state is kept between calls. isServiceAddress screens the one address that is
 * opened in the browser, the release download link.
 */
#include "service/ApiClient.h"

#include "service/JsonAnswer.h"
#include "service/ServiceTransport.h"

namespace tovarine
{

namespace
{

// Ends in CRLF so that authorizationHeader's line can be appended directly after it to form one
// header block.
constexpr const char* acceptJsonHeader = "Accept: application/json\r\n";
constexpr const char* pluginVersion = JucePlugin_VersionString;
// Sent as page_size on every search and used by pageCountFor, so the page count always matches the
// pages the service returns.
constexpr int pageSize = 40;

// juce::var::isObject() is also true for arrays; the service's answers need an object proper.
juce::DynamicObject* asObject (const juce::var& value)
{
    // getDynamicObject yields null for arrays, strings and void, so every caller's null check
    // rejects any answer that is not a JSON object.
    return value.getDynamicObject();
}

bool isSuccess (int statusCode)
{
    return statusCode >= 200 && statusCode < 300;
}

// Numbers outside the records' ranges read as missing ones (0), as values of the wrong
// type already do.
constexpr juce::int64 maxCatalogueId = std::numeric_limits<juce::int64>::max();

// Negative ids and values wholeNumberIn rejects become 0, so 0 is the single "no id" value in a
// Sound.
juce::int64 idFrom (const juce::var& value)
{
    return wholeNumberIn (value, 0, maxCatalogueId).value_or (0);
}

int countFrom (const juce::var& value, juce::int64 maximum)
{
    // The cast to int is only lossless while `maximum` is at most INT_MAX.
    return (int) wholeNumberIn (value, 0, maximum).value_or (0);
}

double tempoFrom (const juce::var& value)
{
    const auto bpm = finiteNumberIn (value).value_or (0.0);
    // A missing, non-numeric or out-of-range tempo becomes 0, which the records treat as "no
    // tempo".
    return bpm >= minSoundBpm && bpm <= maxSoundBpm ? bpm : 0.0;
}

double durationFrom (const juce::var& value)
{
    const auto seconds = finiteNumberIn (value).value_or (0.0);
    return seconds >= 0.0 && seconds <= maxSoundDurationSeconds ? seconds : 0.0;
}

std::vector<float> waveformFrom (const juce::var& value)
{
    std::vector<float> points;

    if (auto* array = value.getArray())
    {
        points.reserve ((size_t) array->size());

        for (const auto& point : *array)
        {
            const auto v = finiteNumberIn (point).value_or (0.0);
            // Bad points become 0 rather than being dropped, so the waveform keeps one point per
            // array element; a double beyond float range would narrow to infinity, hence the
            // bound.
            points.push_back (std::abs (v) <= (double) std::numeric_limits<float>::max() ? (float) v : 0.0f);
        }
    }

    return points;
}

// Absent properties read as empty strings, false or 0, so a sparse item still yields a Sound
// rather than being skipped.
Sound sampleFrom (const juce::DynamicObject& item)
{
    Sound sound;
    sound.id = idFrom (item.getProperty ("id"));
    sound.title = item.getProperty ("title").toString();
    sound.pack = item.getProperty ("pack").toString();
    sound.publisher = item.getProperty ("publisher").toString();
    sound.key = item.getProperty ("key").toString();
    sound.bpm = tempoFrom (item.getProperty ("bpm"));
    sound.duration = durationFrom (item.getProperty ("duration"));
    sound.isLoop = (bool) item.getProperty ("is_loop");
    sound.owned = (bool) item.getProperty ("owned");
    sound.creditCost = countFrom (item.getProperty ("credit_cost"), maxCreditCost);
    sound.previewUrl = juce::URL (item.getProperty ("preview_url").toString());
    sound.artworkUrl = juce::URL (item.getProperty ("artwork_url").toString());
    sound.downloadUrl = juce::URL (item.getProperty ("download_url").toString());
    sound.packId = idFrom (item.getProperty ("pack_id"));
    sound.packSlug = item.getProperty ("pack_slug").toString();
    sound.waveform = waveformFrom (item.getProperty ("waveform"));
    return sound;
}

Sound packFrom (const juce::DynamicObject& item)
{
    Sound sound;
    // packId mirrors id so a pack row and the sample rows of that pack can be matched on the same
    // field.
    sound.isPack = true;
    sound.id = idFrom (item.getProperty ("id"));
    sound.packId = sound.id;
    sound.title = item.getProperty ("title").toString();
    sound.packSlug = item.getProperty ("slug").toString();
    sound.publisher = item.getProperty ("publisher").toString();
    sound.previewUrl = juce::URL (item.getProperty ("preview_url").toString());
    sound.artworkUrl = juce::URL (item.getProperty ("artwork_url").toString());
    sound.sampleCount = countFrom (item.getProperty ("sample_count"), maxPackSampleCount);
    sound.ownedSampleCount = countFrom (item.getProperty ("owned_sample_count"), maxPackSampleCount);
    sound.owned = (bool) item.getProperty ("owned");
    sound.waveform = waveformFrom (item.getProperty ("waveform"));
    return sound;
}

// q, page and page_size are always sent, even for an empty query; list filters repeat the
// parameter once per non-empty value, e.g. genres {"a", "", "b"} gives categories=a&categories=b.
juce::URL withSearchParameters (juce::URL url, const juce::String& query, const SearchFilters& filters, bool packs)
{
    auto addIfSet = [&url] (const char* name, const juce::String& value)
    {
        if (value.isNotEmpty())
            url = url.withParameter (name, value);
    };

    auto addEach = [&url] (const char* name, const juce::StringArray& values)
    {
        for (const auto& value : values)
            if (value.isNotEmpty())
                url = url.withParameter (name, value);
    };

    url = url.withParameter ("q", query)
              .withParameter ("page", juce::String (filters.page))
              .withParameter ("page_size", juce::String (pageSize));
    addIfSet ("type", filters.type);
    addIfSet ("bpm_method", filters.bpmMethod);
    addIfSet ("bpm__min", filters.bpmMin);
    addIfSet ("bpm__max", filters.bpmMax);
    addIfSet ("bpm__exact", filters.bpmExact);
    addIfSet ("key_tonic", filters.keyTonic);
    addIfSet ("key_quality", filters.keyQuality);
    addEach ("categories", filters.genres);
    addEach ("categories_2", filters.instruments);
    addEach ("label", filters.labels);
    addIfSet ("order_by", filters.orderBy);

    // A pack filter only narrows sample searches; the pack endpoint does not receive it.
    if (! packs)
        addIfSet ("pack_id", filters.packId);

    return url;
}

SearchResponse runSearch (const ApiClient& client, const juce::String& query, const SearchFilters& filters, bool packs)
{
    int statusCode = 0;
    juce::String error;
    // With an empty token authorizationHeader adds nothing, so a signed-out search is sent with
    // only the Accept line.
    const auto headers = juce::String (acceptJsonHeader) + authorizationHeader (client.token);
    const auto url = withSearchParameters (client.baseUrl.getChildURL (packs ? "api/v1/packs/search/" : "api/v1/samples/search/"),
                                           query, filters, packs);

    const auto answer = requestJson (url, juce::URL::ParameterHandling::inAddress, headers, statusCode, error);
    auto response = searchResponseFromJson (answer, statusCode, packs);

    // A message from the reader (an incomplete answer) takes precedence; otherwise the transport's
    // error, if any, is reported.
    if (response.error.isEmpty())
        response.error = error;

    return response;
}

// Entries that are not objects are skipped; ids and titles that are missing read as empty strings.
std::vector<FilterChoice> choicesFrom (const juce::var& value)
{
    std::vector<FilterChoice> choices;

    if (auto* array = value.getArray())
        for (const auto& element : *array)
            if (auto* choice = asObject (element))
                choices.push_back ({ choice->getProperty ("id").toString(), choice->getProperty ("title").toString() });

    return choices;
}

// Chosen at compile time from the compiler's target macros, so it reports the build's
// architecture, not the machine's.
const char* buildArchitecture()
{
   #if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
   #elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
   #elif defined(__i386__) || defined(_M_IX86)
    return "i386";
   #else
    return "unknown";
   #endif
}

} // namespace

// A non-object answer returns ok false with no error text, leaving runSearch to supply the
// transport's error. Items that are not objects are dropped, so results may be shorter than the
// answer's array while count still reports the service's total.
SearchResponse searchResponseFromJson (const juce::var& answer, int statusCode, bool packs)
{
    SearchResponse response;
    response.statusCode = statusCode;
    auto* object = asObject (answer);

    if (object == nullptr)
        return response;

    response.count = countFrom (object->getProperty ("count"), std::numeric_limits<int>::max());
    const auto* results = object->getProperty ("results").getArray();

    if (results == nullptr)
    {
        response.error = packs ? "The pack catalogue response was incomplete." : "The catalogue response was incomplete.";
        return response;
    }

    response.results.reserve ((size_t) results->size());

    for (const auto& element : *results)
        if (auto* item = asObject (element))
            response.results.push_back (packs ? packFrom (*item) : sampleFrom (*item));

    // Set only after results proved to be an array, so a 2xx answer without one is still a
    // failure.
    response.ok = isSuccess (statusCode);
    return response;
}

int pageCountFor (int count)
{
    // Rounds up in 64 bits so count near INT_MAX cannot overflow: 81 gives (81 + 39) / 40 = 3, 40
    // gives 1.
    return count > 0 ? (int) (((juce::int64) count + pageSize - 1) / pageSize) : 0;
}

juce::String authorizationHeader (const juce::String& token)
{
    return token.isEmpty() ? juce::String() : "Authorization: Token " + token + "\r\n";
}

SearchResponse ApiClient::search (const juce::String& query, const SearchFilters& filters) const
{
    return runSearch (*this, query, filters, false);
}

SearchResponse ApiClient::searchPacks (const juce::String& query, const SearchFilters& filters) const
{
    return runSearch (*this, query, filters, true);
}

// Sent without the token; the reader sets no error of its own, so overwriting error with the
// transport's loses nothing.
FilterOptionsResponse ApiClient::filterOptions() const
{
    int statusCode = 0;
    juce::String error;
    const auto answer = requestJson (baseUrl.getChildURL ("api/v1/samples/search/filters/"),
                                     juce::URL::ParameterHandling::inAddress, acceptJsonHeader, statusCode, error);
    auto response = filterOptionsFromJson (answer, statusCode);
    response.error = error;
    return response;
}

FilterOptionsResponse filterOptionsFromJson (const juce::var& answer, int statusCode)
{
    FilterOptionsResponse response;
    response.statusCode = statusCode;
    auto* object = asObject (answer);

    if (object == nullptr)
        return response;

    response.types = choicesFrom (object->getProperty ("types"));
    response.genres = choicesFrom (object->getProperty ("genres"));
    response.instruments = choicesFrom (object->getProperty ("instruments"));
    response.labels = choicesFrom (object->getProperty ("labels"));
    response.sorts = choicesFrom (object->getProperty ("sorts"));

    if (auto* bpm = asObject (object->getProperty ("bpm")))
    {
        // Both bounds go through countFrom, so anything outside 0 .. maxSoundBpm reads as 0.
        response.bpmMinimum = countFrom (bpm->getProperty ("minimum"), (juce::int64) maxSoundBpm);
        response.bpmMaximum = countFrom (bpm->getProperty ("maximum"), (juce::int64) maxSoundBpm);
    }

    response.ok = isSuccess (response.statusCode);
    return response;
}

AccountProfile ApiClient::accountProfile() const
{
    int statusCode = 0;
    juce::String error;
    const auto answer = requestJson (baseUrl.getChildURL ("api/v1/account/"),
                                     juce::URL::ParameterHandling::inAddress, authorizationHeader (token),
                                     statusCode, error);
    auto profile = accountProfileFromJson (answer, statusCode);
    profile.error = error;
    return profile;
}

AccountProfile accountProfileFromJson (const juce::var& answer, int statusCode)
{
    AccountProfile profile;
    profile.statusCode = statusCode;
    auto* object = asObject (answer);

    // Only exactly 200 counts here, not any 2xx, and an answer without an email is treated as no
    // profile.
    if (statusCode != 200 || object == nullptr || ! object->hasProperty ("email"))
        return profile;

    // A balance that is no sane count of credits counts as no balance at all.
    const auto credits = wholeNumberIn (object->getProperty ("credits"), 0, std::numeric_limits<int>::max());

    // ok stays false, with the status kept, unless credits is present and a whole number from 0 to
    // INT_MAX.
    if (! object->hasProperty ("credits") || ! credits.has_value())
        return profile;

    profile.ok = true;
    profile.email = object->getProperty ("email").toString();
    profile.credits = (int) *credits;
    return profile;
}

TokenResult requestToken (const juce::URL& baseUrl, const juce::String& email, juce::String password)
{
    int statusCode = 0;
    juce::String transportError;
    juce::var answer;

    {
        const auto url = baseUrl.getChildURL ("api-token-auth/")
                             .withParameter ("username", email)
                             .withParameter ("password", password);
        // Clears this function's own copy; the URL built above still holds the password until the
        // block ends.
        password = {};

        // Credentials are never re-posted to another origin by a redirect.
        answer = requestJson (url, juce::URL::ParameterHandling::inPostData, acceptJsonHeader,
                              statusCode, transportError, true);
    }

    return tokenResultFromJson (answer, statusCode);
}

// The token is trimmed first, so a token of only whitespace counts as none; a 2xx answer without a
// token falls through to the connection message.
TokenResult tokenResultFromJson (const juce::var& answer, int statusCode)
{
    juce::String token;

    if (auto* object = asObject (answer))
        token = object->getProperty ("token").toString().trim();

    TokenResult result;

    if (isSuccess (statusCode) && token.isNotEmpty())
    {
        result.ok = true;
        result.token = token;
    }
    else if (statusCode == 400 || statusCode == 401 || statusCode == 403)
    {
        result.message = "Email or password was not accepted. Please try again.";
    }
    else if (statusCode == 429)
    {
        result.message = "Too many attempts. Please wait a moment and try again.";
    }
    else
    {
        result.message = connectionFailedMessage;
    }

    return result;
}

BridgeReleaseResponse ApiClient::checkForRelease() const
{
    int statusCode = 0;
    juce::String error;
    const auto url = baseUrl.getChildURL ("api/v1/bridge/release/").withParameter ("current_version", pluginVersion);
    // Sent with no headers at all, so the release check never carries the token.
    const auto answer = requestJson (url, juce::URL::ParameterHandling::inAddress, {}, statusCode, error);
    auto response = releaseFromJson (answer, statusCode, baseUrl);
    response.error = error;
    return response;
}

bool isServiceAddress (const juce::String& address, const juce::URL& serviceBaseUrl)
{
    // Rejects spaces, control characters, DEL, backslashes and C1 controls anywhere in the
    // address, before any comparison.
    for (auto c : address)
        if (c <= 0x20 || c == 0x7f || c == '\\' || (c >= 0x80 && c <= 0x9f))
            return false;

    const auto base = serviceBaseUrl.toString (false);
    const auto schemeEnd = base.indexOf ("://");

    if (schemeEnd <= 0)
        return false;

    // The authority is the text between "://" and the first "/", "?" or "#"; the host drops a
    // port, except that a bracketed IPv6 host is kept up to and including "]".
    const auto authority = base.substring (schemeEnd + 3).initialSectionNotContaining ("/?#");
    const auto host = authority.startsWithChar ('[') ? authority.upToFirstOccurrenceOf ("]", true, false)
                                                     : authority.upToFirstOccurrenceOf (":", false, false);

    // A base that carries user information ("@") is never matched.
    if (host.isEmpty() || authority.containsChar ('@'))
        return false;

    // Compared as text: an odd address ("https://host\@elsewhere/") can then not be read
    // one way here and another way by the browser.
    const auto text = address.toLowerCase();

    for (const auto& prefix : { base.substring (0, schemeEnd + 3).toLowerCase() + authority.toLowerCase(),
                                "https://" + host.toLowerCase() })
        if (text.startsWith (prefix) && (text.length() == prefix.length() || juce::String ("/?#").containsChar (text[prefix.length()])))
            return true;

    return false;
}

BridgeReleaseResponse releaseFromJson (const juce::var& answer, int statusCode, const juce::URL& serviceBaseUrl)
{
    BridgeReleaseResponse response;
    response.statusCode = statusCode;
    auto* object = asObject (answer);

    // Requires exactly 200 and an upgrade_available field; anything else leaves ok false and every
    // other field empty.
    if (response.statusCode != 200 || object == nullptr || ! object->hasProperty ("upgrade_available"))
        return response;

    response.ok = true;
    response.upgradeAvailable = (bool) object->getProperty ("upgrade_available");
    response.latestVersion = object->getProperty ("latest_version").toString();
    response.message = object->getProperty ("message").toString();

    // The update link opens in the browser: only an address of the service itself is taken.
    const auto link = object->getProperty ("download_url").toString().trim();

    // The link is stored untouched, not lowercased; a rejected or empty link leaves downloadUrl
    // empty.
    if (isServiceAddress (link, serviceBaseUrl))
        response.downloadUrl = juce::URL (link);

    return response;
}

// plugin_version, os_version and architecture come from this build and machine, not from the
// event; the var takes ownership of the object when the pointer is released.
juce::var makeActivityPayload (const ActivityEvent& event)
{
    // DynamicObject keeps properties in the order they are set.
    auto payload = std::make_unique<juce::DynamicObject>();
    payload->setProperty ("session_id", event.sessionId);
    payload->setProperty ("sequence", event.sequence);
    payload->setProperty ("event", event.event);
    payload->setProperty ("plugin_version", pluginVersion);
    payload->setProperty ("plugin_format", event.pluginFormat);
    payload->setProperty ("os_version", juce::SystemStats::getOperatingSystemName());
    payload->setProperty ("architecture", buildArchitecture());
    payload->setProperty ("host", event.host);
    return juce::var (payload.release());
}

void ApiClient::sendActivity (const juce::var& payload) const
{
    // Without a token nothing is sent, so signed-out sessions report no activity.
    if (token.isEmpty())
        return;

    juce::MemoryOutputStream body;
    juce::JSON::writeToStream (body, payload);

    const auto url = baseUrl.getChildURL ("api/v1/bridge/activity/").withPOSTData (body.getMemoryBlock());

    HttpStream::Options options;
    // Built inline rather than with authorizationHeader because the JSON content type must follow
    // it; the token is known to be non-empty here.
    options.extraHeaders = "Authorization: Token " + token + "\r\nContent-Type: application/json\r\n";
    options.connectionTimeoutMs = 2000;
    options.stallTimeMs = 2000;
    // Redirects are not followed, so the token goes only to the service origin, and the two-second
    // limits keep a slow service from holding the worker.
    options.numRedirectsToFollow = 0;

    // The answer is not read: opening the stream delivers the event.
    int statusCode = 0;
    // The status is received but ignored, so a failed delivery is silent and never retried.
    HttpStream::open (url, juce::URL::ParameterHandling::inPostData, options, &statusCode);
}

juce::URL ApiClient::downloadEndpoint (long long soundId) const
{
    // The id is written in decimal; the trailing slash is part of the endpoint path.
    return baseUrl.getChildURL ("api/v1/commerce/download/" + juce::String (soundId) + "/");
}

juce::URL ApiClient::packEndpoint (long long packId) const
{
    return baseUrl.getChildURL ("api/v1/commerce/packs/" + juce::String (packId) + "/download/");
}

} // namespace tovarine
