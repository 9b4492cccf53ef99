#include "service/ApiClient.h"

namespace tovarine
{

SearchResponse ApiClient::search (const juce::String&, const SearchFilters&) const { return {}; }
SearchResponse ApiClient::searchPacks (const juce::String&, const SearchFilters&) const { return {}; }
FilterOptionsResponse ApiClient::filterOptions() const { return {}; }
AccountProfile ApiClient::accountProfile() const { return {}; }
BridgeReleaseResponse ApiClient::checkForRelease() const { return {}; }
void ApiClient::sendActivity (const juce::var&) const {}

juce::URL ApiClient::downloadEndpoint (long long soundId) const
{
    return baseUrl.getChildURL ("api/v1/commerce/download/" + juce::String (soundId) + "/");
}

juce::URL ApiClient::packEndpoint (long long packId) const
{
    return baseUrl.getChildURL ("api/v1/commerce/packs/" + juce::String (packId) + "/download/");
}

juce::File ApiClient::downloadFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Downloads/Tovarine Sounds");
}

juce::File ApiClient::localSampleFile (long long) { return {}; }
juce::File ApiClient::sampleTargetFile (long long, const juce::String&) { return {}; }
juce::File ApiClient::packTargetFile (long long, const juce::String&) { return {}; }

juce::String authorizationHeader (const juce::String& token)
{
    return token.isEmpty() ? juce::String() : "Authorization: Token " + token + "\r\n";
}

juce::var makeActivityPayload (const ActivityEvent&) { return {}; }
TokenResult requestToken (const juce::URL&, const juce::String&, juce::String) { return {}; }
SampleDownloadResult downloadSampleFile (const ApiClient&, long long, const std::function<void (double)>&) { return {}; }
PackQuote quotePack (const ApiClient&, long long) { return {}; }
PackDownloadResult downloadPackFile (const ApiClient&, long long, int, const std::function<void (double)>&) { return {}; }

} // namespace tovarine
