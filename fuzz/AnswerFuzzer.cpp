// One answer of the service: parsed as the client parses bodies, read into its record,
// and shown as the window shows it.
#include "FuzzCheck.h"
#include "service/ApiClient.h"
#include "service/JsonAnswer.h"
#include "ui/ResultRow.h"

#include <cmath>
#include <cstdint>

namespace
{
using namespace tovarine;

[[maybe_unused]] void checkSound (const Sound& s)
{
    FUZZ_CHECK (s.id >= 0 && s.packId >= 0);
    FUZZ_CHECK (s.bpm == 0.0 || (s.bpm >= minSoundBpm && s.bpm <= maxSoundBpm));
    FUZZ_CHECK (s.duration >= 0.0 && s.duration <= maxSoundDurationSeconds);
    FUZZ_CHECK (s.creditCost >= 0 && s.creditCost <= maxCreditCost);
    FUZZ_CHECK (s.sampleCount >= 0 && s.sampleCount <= maxPackSampleCount);
    FUZZ_CHECK (s.ownedSampleCount >= 0 && s.ownedSampleCount <= maxPackSampleCount);

    for (auto point : s.waveform)
        FUZZ_CHECK (std::isfinite (point));

    FUZZ_CHECK (ResultRow::durationText (s).isNotEmpty());
    FUZZ_CHECK (ResultRow::bpmText (s).isNotEmpty());
    FUZZ_CHECK (! ResultRow::bpmText (s).containsIgnoreCase ("inf") && ! ResultRow::bpmText (s).containsIgnoreCase ("nan"));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The status travels in the first byte (below 128: 200; else one of the statuses the
    // readers tell apart), so every reading path is reached; the body follows.
    if (size < 1)
        return 0;

    static constexpr int statuses[] { 0, 200, 201, 204, 299, 300, 302, 400, 401, 402, 403, 404, 429, 499, 500, 503 };
    const int statusCode = data[0] < 128 ? 200 : statuses[data[0] % 16];

    // Bodies arrive in a memory block, as the transport reads them.
    const juce::MemoryBlock body (data + 1, size - 1);
    const auto answer = parseJsonAnswer (body.getData(), body.getSize());

   #if defined(FUZZ_ANSWER_search) || defined(FUZZ_ANSWER_packs)
   #if defined(FUZZ_ANSWER_packs)
    const bool packs = true;
   #else
    const bool packs = false;
   #endif
    const auto response = searchResponseFromJson (answer, statusCode, packs);
    FUZZ_CHECK (response.count >= 0);
    FUZZ_CHECK (pageCountFor (response.count) >= 0);

    for (const auto& sound : response.results)
        checkSound (sound);
   #elif defined(FUZZ_ANSWER_filters)
    const auto response = filterOptionsFromJson (answer, statusCode);
    FUZZ_CHECK (response.bpmMinimum >= 0 && response.bpmMinimum <= (int) maxSoundBpm);
    FUZZ_CHECK (response.bpmMaximum >= 0 && response.bpmMaximum <= (int) maxSoundBpm);
   #elif defined(FUZZ_ANSWER_account)
    const auto profile = accountProfileFromJson (answer, statusCode);
    FUZZ_CHECK (profile.credits >= 0);
    FUZZ_CHECK (profile.ok || profile.credits == 0);
   #elif defined(FUZZ_ANSWER_token)
    const auto result = tokenResultFromJson (answer, statusCode);
    FUZZ_CHECK (result.ok != result.token.isEmpty());
    FUZZ_CHECK (result.ok == result.message.isEmpty());
   #elif defined(FUZZ_ANSWER_quote)
    const auto quote = packQuoteFromJson (answer, statusCode);
    FUZZ_CHECK (quote.cost >= 0);
    FUZZ_CHECK (quote.ok == quote.error.isEmpty());
   #else
    // Only the service's own https pages become the update link.
    const auto release = releaseFromJson (answer, statusCode, juce::URL ("https://sounds.tovarine.com"));
    const auto link = release.downloadUrl.toString (true);
    // The address's host ends right after the service's: a path, a query, a fragment or nothing.
    const juce::String service ("https://sounds.tovarine.com");
    FUZZ_CHECK (release.downloadUrl.isEmpty()
                || (link.startsWithIgnoreCase (service)
                    && (link.length() == service.length() || juce::String ("/?#").containsChar (link[service.length()]))));
    FUZZ_CHECK (! link.containsAnyOf (" \t\r\n\\"));
   #endif

    return 0;
}
