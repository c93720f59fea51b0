#pragma once

#include "FenwixBrowserKit/BrowserWindow/BrowserShell.h"
#include "FenwixBrowserKit/Downloads/DownloadParts.h"

namespace Gtk {
class Widget;
}

namespace Fenwix {

class MacSession;

// The downloads views of the application's windows, over the application's
// one download center.

// The web view that "Download Again" uses: the active tab's of the session's
// dev browser at the moment of asking, none while there is no dev browser.
WebViewProvider activeTabWebView(MacSession& session);
// The browser window's "downloads" toolbar item: the downloads button.
BrowserToolbarItem downloadsToolbarItem(MacSession& session);
// The content of the "downloads" window: the list.
Gtk::Widget* makeDownloadsWindowContent(MacSession& session);

} // namespace Fenwix
