#include "Fenwix_Browser/Windows/DownloadsViews.h"

#include "FenwixBrowserKit/Downloads/DownloadsButton.h"
#include "FenwixBrowserKit/Downloads/DownloadsList.h"
#include "FenwixBrowserKit/Page/WebKitDownloads.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Fenwix_Browser/Model/MacSession.h"

namespace Fenwix {

WebViewProvider activeTabWebView(MacSession& session) {
    // The session outlives every window, so the provider may keep it.
    return [&session]() -> WebKitWebView* {
        auto browser = session.browser();
        if (!browser || browser->tabs().empty())
            return nullptr;
        auto* page = dynamic_cast<WebKitPage*>(&browser->activeTab());
        return page ? page->webView() : nullptr;
    };
}

BrowserToolbarItem downloadsToolbarItem(MacSession& session) {
    auto& downloads = WebKitDownloads::shared();
    auto* button =
        Gtk::make_managed<DownloadsButton>(downloads.center(), &downloads, activeTabWebView(session));
    return BrowserToolbarItem{"downloads", true, button, "Downloads"};
}

Gtk::Widget* makeDownloadsWindowContent(MacSession& session) {
    auto& downloads = WebKitDownloads::shared();
    return Gtk::make_managed<DownloadsList>(downloads.center(), &downloads, activeTabWebView(session));
}

} // namespace Fenwix
