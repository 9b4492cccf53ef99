/*
 * Accepts a URL only when its scheme is http or https, it has a domain, and its full text holds no
 * space, DEL or control character.
 */
#include "platform/WebAddress.h"

namespace tovarine
{

bool isPlainWebAddress (const juce::URL& url)
{
    const auto address = url.toString (true);
    const auto scheme = url.getScheme().toLowerCase();

    if ((scheme != "http" && scheme != "https") || url.getDomain().isEmpty() || address.isEmpty())
        return false;

    for (auto c : address)
        if (c <= 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f))
            return false;

    return true;
}

} // namespace tovarine
