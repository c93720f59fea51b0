#include "FenwixBrowserKit/Page/BrowserPage.h"

#include "FenwixBrowserKit/Page/AddressBar.h"

namespace Fenwix {

void BrowserPage::open(const std::string& text) {
    if (auto url = AddressBar::url(text, tld()))
        load(*url);
}

} // namespace Fenwix
