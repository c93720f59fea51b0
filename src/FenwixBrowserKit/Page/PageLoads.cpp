// The loads of the shown document, from the web engine's own reports.
#include "FenwixBrowserKit/Page/PageLoads.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>

namespace Fenwix {

namespace {

struct Target {
    PageLoads* loads;
    int64_t number;
};

NetworkLoad::Headers headersOf(SoupMessageHeaders* headers) {
    NetworkLoad::Headers out;
    if (!headers)
        return out;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value))
        out.emplace_back(name, value);
    return out;
}

NetworkLoad::Response responseOf(WebKitURIResponse* response, double at) {
    NetworkLoad::Response out;
    const char* uri = webkit_uri_response_get_uri(response);
    out.url = uri ? uri : "";
    out.status = webkit_uri_response_get_status_code(response);
    const char* mime = webkit_uri_response_get_mime_type(response);
    out.mimeType = mime ? mime : "";
    out.headers = headersOf(webkit_uri_response_get_http_headers(response));
    const guint64 length = webkit_uri_response_get_content_length(response);
    out.contentLength = length > 0 ? int64_t(length) : -1;
    out.at = at;
    return out;
}

template <typename Callback>
Platform::SignalHandler connectTo(WebKitWebResource* resource, const char* signal, Callback callback,
                                  PageLoads* loads, int64_t number) {
    return Platform::SignalHandler(
        resource, g_signal_connect_data(
                      resource, signal, G_CALLBACK(callback), new Target{loads, number},
                      [](gpointer data, GClosure*) { delete static_cast<Target*>(data); }, GConnectFlags(0)));
}

} // namespace

PageLoads::~PageLoads() {
    disconnect();
    m_entries.clear();
}

void PageLoads::connect(WebKitWebView* view) {
    m_view = view;
    m_started = Platform::SignalHandler(
        view, g_signal_connect(view, "resource-load-started",
                               G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource,
                                              WebKitURIRequest* request, gpointer self) {
                                   static_cast<PageLoads*>(self)->started(resource, request);
                               }),
                               this));
}

void PageLoads::disconnect() {
    m_started.disconnect();
    for (auto& entry : m_entries)
        entry->signals.clear();
    m_view = nullptr;
}

double PageLoads::monotonicSeconds() const {
    return std::chrono::duration<double>(m_clock.now().time_since_epoch()).count();
}

const PageLoads::Entry* PageLoads::find(int64_t number) const {
    return const_cast<PageLoads*>(this)->entryOf(number);
}

PageLoads::Entry* PageLoads::entryOf(int64_t number) {
    // The numbers grow along the list.
    auto found = std::lower_bound(m_entries.begin(), m_entries.end(), number,
                                  [](const auto& entry, int64_t n) { return entry->load.number < n; });
    return found != m_entries.end() && (*found)->load.number == number ? found->get() : nullptr;
}

void PageLoads::changed(const Entry& entry) {
    if (onChange)
        onChange(entry);
}

void PageLoads::started(WebKitWebResource* resource, WebKitURIRequest* request) {
    auto entry = std::make_unique<Entry>();
    NetworkLoad& load = entry->load;
    load.number = ++m_last;
    const char* uri = webkit_uri_request_get_uri(request);
    load.url = uri ? uri : "";
    const char* method = webkit_uri_request_get_http_method(request);
    load.method = method && *method ? method : "GET";
    load.requestHeaders = headersOf(webkit_uri_request_get_http_headers(request));
    load.mainResource = m_view && resource == webkit_web_view_get_main_resource(m_view);
    const char* page = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    load.documentURL = page ? page : "";
    load.startedAt = monotonicSeconds();
    load.wallTime = std::chrono::duration<double>(m_clock.date().time_since_epoch()).count();
    entry->resource = Platform::retainGRef(resource);
    if (load.mainResource)
        m_comingDocument = load.number;

    const int64_t number = load.number;
    entry->signals.push_back(connectTo(
        resource, "notify::response",
        +[](WebKitWebResource* resource, GParamSpec*, gpointer data) {
            auto* target = static_cast<Target*>(data);
            if (auto* entry = target->loads->entryOf(target->number)) {
                responded(resource, *entry, target->loads->monotonicSeconds());
                target->loads->changed(*entry);
            }
        },
        this, number));
    entry->signals.push_back(connectTo(
        resource, "sent-request",
        +[](WebKitWebResource*, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer data) {
            auto* target = static_cast<Target*>(data);
            auto* entry = target->loads->entryOf(target->number);
            if (!entry || !redirected)
                return;
            const double at = target->loads->monotonicSeconds();
            const char* uri = webkit_uri_request_get_uri(request);
            entry->load.redirects.push_back({responseOf(redirected, at), uri ? uri : "", at});
            target->loads->changed(*entry);
        },
        this, number));
    entry->signals.push_back(connectTo(
        resource, "finished",
        +[](WebKitWebResource* resource, gpointer data) {
            auto* target = static_cast<Target*>(data);
            auto* entry = target->loads->entryOf(target->number);
            if (!entry || entry->load.end != NetworkLoad::End::None)
                return;
            const double at = target->loads->monotonicSeconds();
            // The response may come with the end alone.
            if (!entry->load.response)
                responded(resource, *entry, at);
            entry->load.end = NetworkLoad::End::Finished;
            entry->load.endedAt = at;
            target->loads->changed(*entry);
        },
        this, number));
    entry->signals.push_back(connectTo(
        resource, "failed",
        +[](WebKitWebResource*, GError* error, gpointer data) {
            auto* target = static_cast<Target*>(data);
            auto* entry = target->loads->entryOf(target->number);
            if (!entry || entry->load.end != NetworkLoad::End::None)
                return;
            entry->load.end = NetworkLoad::End::Failed;
            entry->load.endedAt = target->loads->monotonicSeconds();
            entry->load.error = error && error->message ? error->message : "";
            entry->load.cancelled =
                error && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
            target->loads->changed(*entry);
        },
        this, number));

    m_entries.push_back(std::move(entry));
    while (m_entries.size() > Limit)
        m_entries.pop_front();
    changed(*m_entries.back());
}

void PageLoads::responded(WebKitWebResource* resource, Entry& entry, double at) {
    if (WebKitURIResponse* response = webkit_web_resource_get_response(resource))
        entry.load.response = responseOf(response, at);
}

void PageLoads::documentCommitted() {
    // The new document's own load and what it loaded since stay; a document
    // that came from no load of its own (WebKit's error page) keeps nothing.
    const int64_t first = m_comingDocument.value_or(m_last + 1);
    m_comingDocument.reset();
    while (!m_entries.empty() && m_entries.front()->load.number < first)
        m_entries.pop_front();
}

} // namespace Fenwix
