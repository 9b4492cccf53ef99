/*
 * Sends hyperlink clicks to openInBrowser with the button's own address.
 */
#include "ui/BrowserLink.h"

#include "platform/DesktopOpen.h"

namespace tovarine
{

void BrowserLink::clicked()
{
    openInBrowser (getURL());
}

} // namespace tovarine
