// The developer's tools on a page: device, size and colour-scheme emulation,
// find, print, URL blocking, the server log and the panels' flags.
#include <algorithm>
#include <cmath>

#include <webkit/webkit.h>

#include "FenwixBrowserKit/Links/FenwixCLIFailure.h"
#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Page/PageSizeLimits.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "TrellikProtocol/DevicePreset.h"

namespace Fenwix {

namespace {

constexpr double MinWidth = PageSizeLimits::MinWidth, MaxWidth = PageSizeLimits::MaxWidth;
constexpr double MinHeight = PageSizeLimits::MinHeight, MaxHeight = PageSizeLimits::MaxHeight;
constexpr const char* Desktop = "desktop";

// Blanks around a typed pattern: tabs and spaces of every kind (a pasted
// pattern often ends in a no-break space), but never line breaks.
bool isBlank(gunichar c) {
    return c == '\t' || g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR;
}

std::string withoutBlanksAround(const std::string& text) {
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
        size_t start = text.find_first_not_of(" \t");
        return start == std::string::npos ? std::string()
                                          : text.substr(start, text.find_last_not_of(" \t") - start + 1);
    }
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && isBlank(g_utf8_get_char(begin)))
        begin = g_utf8_next_char(begin);
    while (end > begin) {
        const char* previous = g_utf8_find_prev_char(begin, end);
        if (!previous || !isBlank(g_utf8_get_char(previous)))
            break;
        end = previous;
    }
    return std::string(begin, end);
}

} // namespace

void WebKitPage::installHooks() {
    auto alive = m_lifetime->watch();
    Trellik::TrellikClient::Hooks hooks(
        [alive, this](int64_t width, int64_t height) {
            return alive.expired() ? Trellik::Viewport{0, 0} : applyViewport(width, height);
        },
        [alive, this](const std::string& scheme) {
            if (!alive.expired())
                applyColorScheme(scheme);
        },
        [alive, this](bool flag) {
            if (!alive.expired() && show)
                show(flag);
        });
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

Platform::Task<Platform::Result<void>> WebKitPage::setDevice(std::string name) {
    auto alive = m_lifetime->watch();
    Trellik::JSONValue::Object params;
    params.emplace(std::string("preset"), Trellik::JSONValue(name));
    auto result = co_await m_client.execute(std::string("set_device"), std::move(params));
    CO_TRY(result);
    if (alive.expired())
        co_return Platform::Result<void>();
    auto preset = Trellik::DevicePreset::named(name);
    assign(m_device, preset ? preset->id : name, PageField::Device);
    if (m_device == Desktop)
        assign(m_pageSize, std::optional<PageSize>(), PageField::PageSize);
    co_return Platform::Result<void>();
}

void WebKitPage::setPageSize(double width, double height) {
    // std::round goes halves away from zero.
    PageSize size{std::clamp(std::round(width), MinWidth, MaxWidth),
                  std::clamp(std::round(height), MinHeight, MaxHeight)};
    if (m_pageSize == size)
        return;
    assign(m_pageSize, std::optional<PageSize>(size), PageField::PageSize);
    assign(m_device, std::string("custom"), PageField::Device);
}

Trellik::Viewport WebKitPage::currentViewport() const {
    return {gtk_widget_get_width(GTK_WIDGET(m_webView.get())), gtk_widget_get_height(GTK_WIDGET(m_webView.get()))};
}

Trellik::Viewport WebKitPage::applyViewport(int64_t width, int64_t height) {
    if (width < 1 || height < 1)
        return currentViewport();
    if (resizeViewport)
        return resizeViewport(width, height);
    auto desktop = Trellik::DevicePreset::named(Desktop);
    if (desktop && desktop->width == width && desktop->height == height) {
        assign(m_pageSize, std::optional<PageSize>(), PageField::PageSize);
        assign(m_device, std::string(Desktop), PageField::Device);
        return currentViewport();
    }
    assign(m_pageSize, std::optional<PageSize>(PageSize{double(width), double(height)}), PageField::PageSize);
    for (const auto& preset : Trellik::DevicePreset::all())
        if (preset.width == width && preset.height == height) {
            assign(m_device, preset.id, PageField::Device);
            break;
        }
    return {width, height};
}

void WebKitPage::applyColorScheme(const std::string& scheme) {
    std::string accepted = scheme == "dark" || scheme == "light" ? scheme : std::string();
    assign(m_colorScheme, accepted, PageField::ColorScheme);
    // WebKitGTK gives a view no appearance of its own (its pages follow the
    // display's dark-theme preference): the client emulates the scheme in
    // the page's media queries instead.
    m_client.emulateColorScheme(accepted);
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
    wait->foundSignal = {controller, g_signal_connect(controller, "found-text",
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

void WebKitPage::clearFind() { webkit_find_controller_search_finish(webkit_web_view_get_find_controller(m_webView.get())); }

void WebKitPage::print() {
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(m_webView.get()));
    if (!root || !GTK_IS_WINDOW(root))
        return;
    Platform::GRef<WebKitPrintOperation> operation = Platform::adoptGRef(webkit_print_operation_new(m_webView.get()));
    webkit_print_operation_run_dialog(operation.get(), GTK_WINDOW(root));
}

Platform::Task<Platform::Result<void>> WebKitPage::blockURLs(std::vector<std::string> patterns) {
    std::vector<std::string> kept;
    Trellik::JSONValue::Array list;
    for (const auto& pattern : patterns) {
        std::string trimmed = withoutBlanksAround(pattern);
        if (trimmed.empty())
            continue;
        kept.push_back(trimmed);
        list.emplace_back(std::move(trimmed));
    }
    auto alive = m_lifetime->watch();
    Trellik::JSONValue::Object params;
    params.emplace(std::string("patterns"), Trellik::JSONValue(std::move(list)));
    auto result = co_await m_client.execute(std::string("block_urls"), std::move(params));
    CO_TRY(result);
    if (!alive.expired())
        assign(m_blockedPatterns, std::move(kept), PageField::BlockedPatterns);
    co_return Platform::Result<void>();
}

Platform::Task<Platform::Result<AccessLog>> WebKitPage::serverLog(int64_t lines) {
    if (m_browserID)
        co_return co_await m_link.accessLog(*m_browserID, std::nullopt, lines);
    std::optional<std::string> site;
    if (m_url) {
        GUri* parsed = g_uri_parse(m_url->c_str(), G_URI_FLAGS_NONE, nullptr);
        if (parsed) {
            std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
            g_uri_unref(parsed);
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

void WebKitPage::setDevToolsVisible(bool visible) { assign(m_devToolsVisible, visible, PageField::DevToolsVisible); }
void WebKitPage::setFenwixPaneVisible(bool visible) {
    assign(m_fenwixPaneVisible, visible, PageField::FenwixPaneVisible);
}
void WebKitPage::setSitesPanelVisible(bool visible) {
    assign(m_sitesPanelVisible, visible, PageField::SitesPanelVisible);
}
void WebKitPage::setSearchPanelVisible(bool visible) {
    assign(m_searchPanelVisible, visible, PageField::SearchPanelVisible);
}

} // namespace Fenwix
