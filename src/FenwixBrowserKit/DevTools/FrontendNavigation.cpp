#include "FenwixBrowserKit/DevTools/FrontendNavigation.h"

#include <gio/gio.h>
#include <webkit/webkit.h>

#include <memory>

#include "FenwixBrowserKit/DevTools/FrontendRules.h"

namespace Fenwix {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> requestURI(WebKitURIRequest* request) {
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri)
        return std::nullopt;
    return std::string(uri);
}

void launchDefault(const std::string& uri) {
    (void)g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
}

void onShown(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
    if (Platform::adoptGRef(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)))
        return;
    launchDefault(*folder);
}

void showItem(const fs::path& file) {
    Platform::GOwnedString uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    Platform::GOwnedString folder(g_filename_to_uri(file.parent_path().c_str(), nullptr, nullptr));
    if (!uri || !folder)
        return;
    auto bus = Platform::adoptGRef(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) {
        launchDefault(folder.get());
        return;
    }
    // The file manager shows the file selected; without one the folder opens.
    const char* items[] = {uri.get(), nullptr};
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, onShown,
                           new std::string(folder.get()));
}

// Kept with the download, which may outlive the frontend.
struct DownloadState {
    FrontendNavigation::Desktop desktop;
    bool failed = false;
};

gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    fs::path folder = state->desktop.downloadsFolder();
    std::error_code error;
    fs::create_directories(folder, error);
    fs::path destination = FrontendRules::downloadDestination(folder, suggested ? suggested : "");
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, destination.c_str());
    return TRUE;
}

void onFailed(WebKitDownload*, GError*, gpointer data) {
    static_cast<DownloadState*>(data)->failed = true;
}

void onFinished(WebKitDownload* download, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    const char* destination = webkit_download_get_destination(download);
    if (state->failed || !destination || !*destination)
        return;
    // Older WebKitGTK gives the destination as a file URI, newer as a path.
    fs::path file = destination;
    if (g_str_has_prefix(destination, "file:")) {
        Platform::GOwnedString path(g_filename_from_uri(destination, nullptr, nullptr));
        if (!path)
            return;
        file = path.get();
    }
    if (state->desktop.reveal)
        state->desktop.reveal(file);
}

void onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
    auto* state = new DownloadState{static_cast<FrontendNavigation*>(data)->desktop()};
    g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), state);
    g_signal_connect(download, "failed", G_CALLBACK(onFailed), state);
    g_signal_connect(download, "finished", G_CALLBACK(onFinished), state);
    g_object_set_data_full(G_OBJECT(download), "fenwix-devtools-download", state,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
    auto* navigation = static_cast<FrontendNavigation*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // The action did not say which frame it targets: the main frame's
        // document must be one of the frontend's own files.
        if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
            auto uri = requestURI(webkit_response_policy_decision_get_request(response));
            if (!FrontendRules::staysInFrontend(uri, true)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto uri = requestURI(webkit_navigation_action_get_request(action));
    // The frame is not known here: the subframe rule, and a blob of the
    // frontend's own, which is how it saves files ("download" links).
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (FrontendRules::staysInFrontend(uri, false) || FrontendRules::isFrontendBlob(uri))) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
        if (uri)
            navigation->openExternally(*uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto uri = requestURI(webkit_navigation_action_get_request(action));
    if (uri)
        static_cast<FrontendNavigation*>(data)->openExternally(*uri);
    return nullptr;
}

} // namespace

FrontendNavigation::Desktop FrontendNavigation::systemDesktop() {
    Desktop desktop;
    desktop.openURL = launchDefault;
    desktop.reveal = showItem;
    desktop.downloadsFolder = [] {
        const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        return folder ? fs::path(folder) : fs::path(g_get_home_dir()) / "Downloads";
    };
    return desktop;
}

FrontendNavigation::FrontendNavigation(WebKitWebView* frontend, const Desktop& desktop)
    : m_frontend(frontend), m_desktop(desktop) {
    m_signals.emplace_back(frontend,
                           g_signal_connect(frontend, "decide-policy", G_CALLBACK(onDecidePolicy), this));
    m_signals.emplace_back(frontend, g_signal_connect(frontend, "create", G_CALLBACK(onCreate), this));
    if (auto* session = webkit_web_view_get_network_session(frontend))
        m_signals.emplace_back(
            session, g_signal_connect(session, "download-started", G_CALLBACK(onDownloadStarted), this));
}

FrontendNavigation::~FrontendNavigation() = default;

void FrontendNavigation::openExternally(const std::string& url) const {
    if (FrontendRules::opensExternally(url) && m_desktop.openURL)
        m_desktop.openURL(url);
}

} // namespace Fenwix
