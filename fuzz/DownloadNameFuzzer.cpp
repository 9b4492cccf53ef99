// The file name the service gives a bought sample or pack, made into a file in the
// download folder.
#include "FuzzCheck.h"
#include "service/ApiClient.h"

#include <cstdint>
#include <cstring>

namespace
{
void checkTarget (const juce::File& target, const juce::String& prefix)
{
    const auto name = target.getFileName();

    FUZZ_CHECK (target.getParentDirectory() == tovarine::ApiClient::downloadFolder());
    FUZZ_CHECK (name.startsWith (prefix));
    FUZZ_CHECK (name.getNumBytesAsUTF8() <= 255);
    FUZZ_CHECK (! name.containsAnyOf ("/%") && name != "." && name != "..");

    // Nothing that shows no picture or turns the reading direction round.
    for (auto c : name)
        FUZZ_CHECK (c >= 0x20 && c != 0x7f && ! (c >= 0x80 && c <= 0x9f) && c != 0x200e && c != 0x200f
                    && ! (c >= 0x202a && c <= 0x202e) && ! (c >= 0x2066 && c <= 0x2069));

    // Whatever the service calls it, a saved file is found again: never taken for a leftover.
    FUZZ_CHECK (! tovarine::ApiClient::isPreviousReleasePartial (target));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace tovarine;

    // The id comes first, then the name as the answer's text.
    long long id = 0;

    if (size >= sizeof (id))
    {
        std::memcpy (&id, data, sizeof (id));
        data += sizeof (id);
        size -= sizeof (id);
    }

    id = id < 0 ? -(id + 1) : id;
    const auto name = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) std::min (size, (size_t) 1 << 20));

    checkTarget (ApiClient::sampleTargetFile (id, name), juce::String (id) + "-");
    checkTarget (ApiClient::packTargetFile (id, name), "pack-" + juce::String (id) + "-");
    return 0;
}
