// The developer's tools that work on the page's web view (find, print, the
// viewport, the server log) and the client's hooks into the page; the
// emulation's state is PageTools'.
#include <webkit/webkit.h>

#include <vector>

#include "FenwixBrowserKit/Links/FenwixCLIFailure.h"
#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "Platform/GLibPtr.h"

namespace Fenwix {

void WebKitPage::installHooks() {
    auto alive = m_lifetime->watch();
    Trellik::TrellikClient::Hooks hooks(
        [alive, this](int64_t width, int64_t height) {
            return alive.expired() ? Trellik::Viewport{0, 0} : applyViewport(width, height);
        },
        [alive, this](const std::string& scheme) {
            if (!alive.expired())
                m_tools.applyColorScheme(scheme);
        },
        [alive, this](bool flag) {
            if (!alive.expired() && show)
                show(flag);
        });
    // The client is the page's own: it calls no hook once the page is gone.
    hooks.fenceCredentials = [this] { return fenceCredentials(); };
    m_client.setHooks(std::move(hooks));
}

void WebKitPage::setClose(std::function<void()> close) {
    m_close = std::move(close);
    auto hooks = m_client.hooks();
    if (m_close) {
        auto alive = m_lifetime->watch();
        hooks.close = [alive, this] {
            if (!alive.expired() && m_close)
                m_close();
        };
    } else {
        hooks.close = nullptr;
    }
    m_client.setHooks(std::move(hooks));
}

Trellik::Viewport WebKitPage::currentViewport() const {
    return {gtk_widget_get_width(GTK_WIDGET(m_webView.get())),
            gtk_widget_get_height(GTK_WIDGET(m_webView.get()))};
}

// The answer is the size the page gets: an emulated size the device frame
// gives it exactly, else the size of the area that shows it.
Trellik::Viewport WebKitPage::applyViewport(int64_t width, int64_t height) {
    if (width < 1 || height < 1)
        return currentViewport();
    if (resizeViewport)
        return resizeViewport(width, height);
    if (auto emulated = m_tools.emulateViewport(width, height))
        return *emulated;
    if (fullViewport)
        if (auto full = fullViewport())
            return *full;
    return currentViewport();
}

Platform::Task<bool> WebKitPage::find(std::string text, bool backwards) {
    if (text.empty())
        co_return true;
    auto alive = m_lifetime->watch();
    WebKitFindController* controller = webkit_web_view_get_find_controller(m_webView.get());
    Platform::Completion<bool> found;
    struct Wait {
        Platform::Completion<bool>* found;
        Platform::SignalHandler foundSignal;
        Platform::SignalHandler failedSignal;
    };
    auto wait = std::make_shared<Wait>();
    wait->found = &found;
    wait->foundSignal = {controller,
                         g_signal_connect(controller, "found-text",
                                          G_CALLBACK(+[](WebKitFindController*, guint, gpointer w) {
                                              auto* state = static_cast<Wait*>(w);
                                              if (state->found)
                                                  state->found->resolve(true);
                                              state->found = nullptr;
                                          }),
                                          wait.get())};
    wait->failedSignal = {controller, g_signal_connect(controller, "failed-to-find-text",
                                                       G_CALLBACK(+[](WebKitFindController*, gpointer w) {
                                                           auto* state = static_cast<Wait*>(w);
                                                           if (state->found)
                                                               state->found->resolve(false);
                                                           state->found = nullptr;
                                                       }),
                                                       wait.get())};
    guint32 options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    if (backwards)
        options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
    webkit_find_controller_search(controller, text.c_str(), options, G_MAXUINT);
    auto answer = co_await found.wait();
    co_return !alive.expired() && answer.ok() && answer.value();
}

void WebKitPage::clearFind() {
    webkit_find_controller_search_finish(webkit_web_view_get_find_controller(m_webView.get()));
}

void WebKitPage::stopLoading() {
    webkit_web_view_stop_loading(m_webView.get());
}

void WebKitPage::emptyCaches() {
    WebKitNetworkSession* session = webkit_web_view_get_network_session(m_webView.get());
    WebKitWebsiteDataManager* manager =
        session ? webkit_network_session_get_website_data_manager(session) : nullptr;
    if (!manager)
        return;
    const auto types =
        WebKitWebsiteDataTypes(WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE |
                               WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE | WEBKIT_WEBSITE_DATA_DOM_CACHE);
    // A time span of 0 clears everything of these types, however old. The
    // manager belongs to the session, which outlives the call.
    webkit_website_data_manager_clear(
        manager, types, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
        },
        nullptr);
}

void WebKitPage::print() {
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(m_webView.get()));
    if (!root || !GTK_IS_WINDOW(root))
        return;
    Platform::GRef<WebKitPrintOperation> operation =
        Platform::adoptGRef(webkit_print_operation_new(m_webView.get()));
    // The engine runs its print dialog in a loop of its own and destroys it
    // once the loop ends; Escape or the close button has already destroyed
    // it by then, and the last reference with it, so the engine's destroy
    // reached a freed window. Every window that opens meanwhile is held
    // until the dialog is over: the second destroy finds it gone, as GTK allows.
    std::vector<Platform::GRef<GObject>> opened;
    GListModel* windows = gtk_window_get_toplevels();
    const gulong watch = g_signal_connect(
        windows, "items-changed",
        G_CALLBACK(+[](GListModel* list, guint position, guint, guint added, gpointer held) {
            for (guint i = 0; i < added; ++i)
                static_cast<std::vector<Platform::GRef<GObject>>*>(held)->push_back(
                    Platform::adoptGRef(static_cast<GObject*>(g_list_model_get_item(list, position + i))));
        }),
        &opened);
    webkit_print_operation_run_dialog(operation.get(), GTK_WINDOW(root));
    g_signal_handler_disconnect(windows, watch);
}

Platform::Task<Platform::Result<AccessLog>> WebKitPage::serverLog(int64_t lines) {
    if (const auto& browserID = m_activity.browserID())
        co_return co_await m_link.accessLog(*browserID, std::nullopt, lines);
    std::optional<std::string> site;
    if (m_url) {
        if (const auto parsed = Platform::adoptGRef(g_uri_parse(m_url->c_str(), G_URI_FLAGS_NONE, nullptr))) {
            std::string host = g_uri_get_host(parsed.get()) ? g_uri_get_host(parsed.get()) : "";
            std::string ending = "." + m_tld;
            if (host.size() > ending.size() && host.ends_with(ending))
                site = host.substr(0, host.size() - ending.size());
        }
    }
    if (!site)
        co_return Platform::errorOf(FenwixCLI::Failure::Failed,
                                    "Open a ." + m_tld + " site to see its server log.");
    co_return co_await m_link.accessLog(std::nullopt, *site, lines);
}

Platform::Task<Platform::Result<Trellik::JSONValue>> WebKitPage::measurePerformance() {
    return m_client.execute(std::string("performance"), {});
}

} // namespace Fenwix
