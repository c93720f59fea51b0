#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Page/DownloadCenter.h"
#include "Platform/GLibPtr.h"
#include "Platform/Task.h"

typedef struct _WebKitDownload WebKitDownload;
typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitWebView WebKitWebView;

namespace Fenwix {

// Hands WebKit's downloads to the download center: every download that
// starts in a watched network session becomes an item, named and placed by
// the center, followed through its progress to its end. Main thread only; the
// center must outlive it.
class WebKitDownloads {
  public:
    explicit WebKitDownloads(DownloadCenter& center);
    ~WebKitDownloads();
    WebKitDownloads(const WebKitDownloads&) = delete;
    WebKitDownloads& operator=(const WebKitDownloads&) = delete;

    // The application's one instance, over DownloadCenter::shared().
    static WebKitDownloads& shared();

    DownloadCenter& center() { return m_center; }

    // Adopts the session's downloads from now on; those of a private page's
    // session are private.
    void watch(WebKitNetworkSession* session, bool isPrivate);
    // Adopts one download; a download already adopted keeps its item. Returns the item's id.
    std::string track(WebKitDownload* download, bool isPrivate);
    // Downloads the item's source again in `view`, as a new item that stays
    // private when the old one was.
    void retry(const DownloadCenter::Item& item, WebKitWebView* view);

  private:
    class Transfer;
    // A watched session; `session` turns null when WebKit finalises it, so a
    // later session at the same address is never taken for it.
    struct Session {
        Session(WebKitNetworkSession* s, bool isPrivate);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        WebKitNetworkSession* session = nullptr;
        bool isPrivate = false;
        Platform::SignalHandler started;
    };
    static void onDownloadStarted(WebKitNetworkSession* session, WebKitDownload* download, gpointer self);
    bool isPrivateSession(WebKitNetworkSession* session) const;

    DownloadCenter& m_center;
    std::vector<std::unique_ptr<Session>> m_sessions;
    // Privacy of the retry being started, for the download it starts.
    std::optional<bool> m_retryPrivacy;
    Platform::Lifetime m_lifetime;
};

} // namespace Fenwix
