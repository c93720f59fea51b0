#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sigc++/sigc++.h>

#include "FenwixBrowserKit/Links/FenwixInfo.h"
#include "FenwixBrowserKit/Links/WebsiteDataStore.h"
#include "FenwixBrowserKit/Session/PageField.h"
#include "Platform/Task.h"
#include "TrellikProtocol/JSONValue.h"
#include "TrellikProtocol/Records.h"
#include "TrellikProtocol/TrellikTransport.h"

namespace Fenwix {

class FenwixLink;

// What a dev browser needs of the page in one of its tabs. The page engine's
// WebKitPage provides it; the dev browser itself never sees a web view, so
// its tab bookkeeping and hub session stay free of WebKit.
class DevBrowserTab {
  public:
    virtual ~DevBrowserTab() = default;

    virtual const std::string& tabID() const = 0;
    virtual bool isPrivate() const = 0;
    // The page model's address (what a closed tab is remembered by).
    virtual std::optional<std::string> url() const = 0;
    // The web view's own address, title and loading state.
    virtual std::optional<std::string> webViewURL() const = 0;
    // The address of the document the tab shows, which a load under way has
    // not replaced yet; absent before its first document. What agents are
    // told of a tab, and allowed on it, is judged on this.
    virtual std::optional<std::string> shownURL() const { return webViewURL(); }
    virtual std::optional<std::string> webViewTitle() const = 0;
    virtual bool isLoading() const = 0;
    // How many documents of its sites the tab has shown: one more at each
    // navigation that shows what a site sent with no error status (a reload
    // too); an error page, a download or a load that failed adds none.
    virtual uint64_t documentsShown() const { return 0; }
    // Whether the document shown tells of a failure: an error page, or what a
    // site answered with an error status.
    virtual bool showsFailure() const { return false; }
    // The web view's size in points (0 by 0 before it is laid out).
    virtual Trellik::Viewport viewSize() const = 0;

    // Whether the tab's agent client lets agents act on `url` (the allowed-sites rule).
    virtual bool mayUse(const std::string& url) const = 0;
    // Whether the tab's agent client introduces itself as headless.
    virtual bool isHeadless() const = 0;

    // From the moment the task ends, the tab's requests to sites agents may
    // not use carry none of the person's credentials and store none: a tab
    // an agent owns or works in. For the tab's life. Fails when the tab
    // cannot be fenced; it is then as it was.
    virtual Platform::Task<Platform::Result<void>> fenceCredentials() { co_return Platform::Result<void>{}; }
    virtual bool credentialsFenced() const { return false; }

    virtual void load(const std::string& url) = 0;

    // What extensions may do with a tab: its page zoom (1.0 is 100 %), a
    // reload that may bypass the cache, and its history. A tab without a web
    // view keeps the defaults.
    virtual double pageZoom() const { return 1.0; }
    virtual void setPageZoom(double) {}
    virtual void reloadTab(bool /*fromOrigin*/) {}
    virtual void historyBack() {}
    virtual void historyForward() {}
    // Releases the page; its web view and pending work go with it.
    virtual Platform::Task<void> shutDown() = 0;

    // The tab's agent client serves `transport` until it ends.
    virtual Platform::Task<void> serveAgent(std::shared_ptr<Trellik::TrellikTransport> transport) = 0;
    // Runs one command on the tab's agent client directly (no site check, no result frame).
    virtual Platform::Task<Platform::Result<Trellik::JSONValue>>
    execute(const std::string& method, Trellik::JSONValue::Object params) = 0;
    // Stops the page's own hub connection and disconnects its agent client.
    virtual Platform::Task<void> disconnectAgent() = 0;

    // Set by the dev browser: the page's content opened a window for a URL; the
    // page found a favicon (image bytes, its address).
    std::function<void(const std::string& url)> openInNewTab;
    std::function<void(const std::string& data, const std::string& url)> onFavicon;

    // The page's one change signal; the dev browser follows its Url, Title
    // and IsLoading.
    virtual PageChangeSignal& signalChanged() = 0;
};

// What the page engine gets to make one tab's page.
struct TabRequest {
    std::string tabID;
    bool isPrivate = false;
    FenwixInfo info;
    Trellik::BrowserIdentity identity;
    // The destination's persistent store, or null for a private tab, which
    // gets a non-persistent store of its own.
    std::shared_ptr<WebsiteDataStore> dataStore;
};

using TabFactory = std::function<std::shared_ptr<DevBrowserTab>(FenwixLink& link, const TabRequest& request)>;

// Hears of tab life, the browser first in every call. Held weakly.
class DevBrowser;
class TabObserver {
  public:
    virtual ~TabObserver() = default;
    virtual void tabOpened(DevBrowser& browser, DevBrowserTab& tab) = 0;
    virtual void tabClosed(DevBrowser& browser, DevBrowserTab& tab) = 0;
    virtual void tabSelected(DevBrowser& browser, DevBrowserTab& tab, DevBrowserTab* previous) = 0;
    virtual void tabChanged(DevBrowser& browser, DevBrowserTab& tab) = 0;
};

} // namespace Fenwix
