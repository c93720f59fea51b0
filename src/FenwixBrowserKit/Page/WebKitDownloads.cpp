#include "FenwixBrowserKit/Page/WebKitDownloads.h"

#include <webkit/webkit.h>

#include "Platform/MainContext.h"

namespace Fenwix {

namespace {

// The item id is kept on the download object itself, so it goes with the object.
constexpr const char* ItemIDKey = "fenwix-download-item";

const char* itemIDOf(WebKitDownload* download) {
    return static_cast<const char*>(g_object_get_data(G_OBJECT(download), ItemIDKey));
}

int64_t expectedLength(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    return response ? int64_t(webkit_uri_response_get_content_length(response)) : 0;
}

} // namespace

// One running WebKit download as the center sees it; its signal handlers go with it.
class WebKitDownloads::Transfer final : public DownloadCenter::Transfer {
  public:
    Transfer(WebKitDownload* download, DownloadCenter& center, std::weak_ptr<char> alive)
        : m_download(Platform::retainGRef(download)), m_center(center), m_alive(std::move(alive)) {
        m_destination = {download, g_signal_connect(download, "decide-destination",
                                                    G_CALLBACK(onDecideDestination), this)};
        m_progress = {download,
                      g_signal_connect(download, "notify::estimated-progress", G_CALLBACK(onProgress), this)};
        m_failed = {download, g_signal_connect(download, "failed", G_CALLBACK(onFailed), this)};
        m_finished = {download, g_signal_connect(download, "finished", G_CALLBACK(onFinished), this)};
    }

    void cancel() override { webkit_download_cancel(m_download.get()); }
    void setItemID(std::string id) { m_id = std::move(id); }

  private:
    bool centerAlive() const { return !m_alive.expired(); }

    static gboolean onDecideDestination(WebKitDownload* download, const char* suggested, gpointer data) {
        auto* self = static_cast<Transfer*>(data);
        if (!self->centerAlive())
            return FALSE;
        auto file = self->m_center.decideDestination(self->m_id, suggested ? suggested : "",
                                                     expectedLength(download));
        webkit_download_set_destination(download, file.c_str());
        return TRUE;
    }

    static void onProgress(WebKitDownload* download, GParamSpec*, gpointer data) {
        auto* self = static_cast<Transfer*>(data);
        if (self->centerAlive())
            self->m_center.updateProgress(self->m_id, webkit_download_get_estimated_progress(download),
                                          expectedLength(download));
    }

    static void onFailed(WebKitDownload*, GError* error, gpointer data) {
        auto* self = static_cast<Transfer*>(data);
        // WebKit reports "finished" after a failure too; only the failure counts.
        self->m_hasFailed = true;
        if (self->centerAlive())
            self->m_center.transferFailed(self->m_id, error && error->message ? error->message : "");
    }

    static void onFinished(WebKitDownload*, gpointer data) {
        auto* self = static_cast<Transfer*>(data);
        if (!self->m_hasFailed && self->centerAlive())
            self->m_center.transferFinished(self->m_id);
    }

    Platform::GRef<WebKitDownload> m_download;
    std::string m_id;
    DownloadCenter& m_center;
    std::weak_ptr<char> m_alive;
    bool m_hasFailed = false;
    Platform::SignalHandler m_destination;
    Platform::SignalHandler m_progress;
    Platform::SignalHandler m_failed;
    Platform::SignalHandler m_finished;
};

WebKitDownloads::Session::Session(WebKitNetworkSession* s, bool isPrivate)
    : session(s), isPrivate(isPrivate) {
    g_object_add_weak_pointer(G_OBJECT(session), reinterpret_cast<gpointer*>(&session));
}

WebKitDownloads::Session::~Session() {
    started.disconnect();
    if (session)
        g_object_remove_weak_pointer(G_OBJECT(session), reinterpret_cast<gpointer*>(&session));
}

WebKitDownloads::WebKitDownloads(DownloadCenter& center) : m_center(center) {}

WebKitDownloads::~WebKitDownloads() = default;

WebKitDownloads& WebKitDownloads::shared() {
    Platform::assertMainThread("WebKitDownloads::shared");
    static WebKitDownloads downloads(DownloadCenter::shared());
    return downloads;
}

void WebKitDownloads::watch(WebKitNetworkSession* session, bool isPrivate) {
    Platform::assertMainThread("WebKitDownloads::watch");
    // Entries of sessions that are gone, and an earlier watch of this one, go.
    std::erase_if(m_sessions, [&](const auto& s) { return !s->session || s->session == session; });
    auto entry = std::make_unique<Session>(session, isPrivate);
    entry->started = {session,
                      g_signal_connect(session, "download-started", G_CALLBACK(onDownloadStarted), this)};
    m_sessions.push_back(std::move(entry));
}

bool WebKitDownloads::isPrivateSession(WebKitNetworkSession* session) const {
    for (const auto& s : m_sessions) {
        if (s->session == session)
            return s->isPrivate;
    }
    return false;
}

void WebKitDownloads::onDownloadStarted(WebKitNetworkSession* session, WebKitDownload* download,
                                        gpointer data) {
    auto* self = static_cast<WebKitDownloads*>(data);
    bool isPrivate = self->isPrivateSession(session) || self->m_retryPrivacy.value_or(false);
    self->track(download, isPrivate);
}

std::string WebKitDownloads::track(WebKitDownload* download, bool isPrivate) {
    Platform::assertMainThread("WebKitDownloads::track");
    if (const char* known = itemIDOf(download))
        return known;
    std::optional<std::string> source;
    if (WebKitURIRequest* request = webkit_download_get_request(download)) {
        if (const char* uri = webkit_uri_request_get_uri(request); uri && *uri)
            source = uri;
    }
    // Signals reach the transfer only from the main loop, so it learns its item's id in time.
    auto transfer = std::make_shared<Transfer>(download, m_center, m_lifetime.watch());
    std::string id = m_center.track(std::move(source), isPrivate, transfer);
    transfer->setItemID(id);
    g_object_set_data_full(G_OBJECT(download), ItemIDKey, g_strdup(id.c_str()), g_free);
    return id;
}

void WebKitDownloads::retry(const DownloadCenter::Item& item, WebKitWebView* view) {
    Platform::assertMainThread("WebKitDownloads::retry");
    auto viewRef = Platform::retainGRef(view);
    m_center.retry(item, [&](const std::string& source, bool wasPrivate) {
        bool isPrivate = wasPrivate || isPrivateSession(webkit_web_view_get_network_session(viewRef.get()));
        m_retryPrivacy = isPrivate;
        auto download = Platform::adoptGRef(webkit_web_view_download_uri(viewRef.get(), source.c_str()));
        m_retryPrivacy.reset();
        if (download)
            track(download.get(), isPrivate);
    });
}

} // namespace Fenwix
