// The one entry through which an agent command runs in the page.
#include "TrellikClient/TrellikClient.h"

#include <webkit/webkit.h>

#include "Platform/Json.h"
#include "TrellikClient/ClientText.h"

namespace Trellik {

namespace {

constexpr std::string_view Unsupported = "this browser doesn't support ";
constexpr std::string_view OneTab = "this browser has one tab";
constexpr std::string_view MainTabID = "main";
constexpr std::string_view ProcessCrashed =
    "the page's web process crashed; reload the tab or navigate it to bring the page back";
constexpr std::string_view ProcessUsedTooMuchMemory =
    "the page's web process used too much memory and was stopped; reload the tab or navigate it to "
    "bring the page back";
constexpr std::string_view ProcessEndedByBrowser =
    "the page's web process was ended by the browser; reload the tab or navigate it to bring the page back";

} // namespace

WebProcessEnd webProcessEndOf(int reason) {
    switch (WebKitWebProcessTerminationReason(reason)) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return WebProcessEnd::ExceededMemoryLimit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return WebProcessEnd::EndedByBrowser;
    case WEBKIT_WEB_PROCESS_CRASHED:
        break;
    }
    return WebProcessEnd::Crashed;
}

bool TrellikClient::needsWebProcess(BrowserMethod method) {
    switch (method) {
    case BrowserMethod::Navigate:
    case BrowserMethod::History:
    case BrowserMethod::Close:
    case BrowserMethod::ScreencastStop:
    case BrowserMethod::Tabs:
    case BrowserMethod::NewTab:
    case BrowserMethod::SelectTab:
    case BrowserMethod::CloseTab:
        return false;
    default:
        return true;
    }
}

Platform::Error TrellikClient::webProcessEndedError() const {
    std::string_view text = ProcessCrashed;
    if (m_webProcessEnd == WebProcessEnd::ExceededMemoryLimit)
        text = ProcessUsedTooMuchMemory;
    else if (m_webProcessEnd == WebProcessEnd::EndedByBrowser)
        text = ProcessEndedByBrowser;
    return Platform::errorOf(CommandError::Failed, std::string(text));
}

std::string TrellikClient::viewTitle() const {
    if (m_webProcessEnd)
        return m_endedTitle;
    return text(webkit_web_view_get_title(m_webView.get()));
}

Platform::Task<Platform::Result<JSONValue>> TrellikClient::execute(std::string method,
                                                                   JSONValue::Object params) {
    return executeAdmitted(std::move(method), std::move(params), std::nullopt);
}

Platform::Task<Platform::Result<JSONValue>>
TrellikClient::executeAdmitted(std::string method, JSONValue::Object params, Admitted admitted) {
    Platform::assertMainThread("TrellikClient::execute");
    if (!m_webView)
        co_return Platform::errorOf(CommandError::Failed, std::string(NoWebView));
    auto command = BrowserMethod::fromRawValue(method);
    if (!command)
        co_return Platform::errorOf(CommandError::Failed, std::string(Unsupported) + method);
    // WebKit answers a script in a view without its process with a made-up
    // failure ("Unsupported result type"), and a capture with an old picture.
    if (m_webProcessEnd && needsWebProcess(*command))
        co_return webProcessEndedError();
    co_return co_await dispatch(*command, std::move(method), std::move(params), std::move(admitted));
}

// Each command's handler, keyed by the command. A handler reads its
// parameters through CommandParams, may suspend, and must look at
// lifetime() after every suspension: the client may be gone by then. A
// command without a handler here is refused as an unsupported one, so that a
// browser never answers a command it cannot run with a made-up result.
Platform::Task<Platform::Result<JSONValue>>
TrellikClient::dispatch(BrowserMethod method, std::string name, JSONValue::Object params, Admitted admitted) {
    switch (method) {
    case BrowserMethod::Navigate:
    case BrowserMethod::PageInfo:
    case BrowserMethod::PageContent:
    case BrowserMethod::Evaluate:
    case BrowserMethod::History:
        co_return co_await pageCommand(method, std::move(params), std::move(admitted));
    case BrowserMethod::Interactions:
    case BrowserMethod::Elements:
    case BrowserMethod::WaitFor:
    case BrowserMethod::Dom:
    case BrowserMethod::Element:
    case BrowserMethod::Highlight:
    case BrowserMethod::Performance:
    case BrowserMethod::DispatchInput:
        co_return co_await scriptCommand(method, std::move(params), std::move(admitted));
    case BrowserMethod::Screenshot: {
        auto png = co_await screenshotAdmitted(CommandParams(params).boolean("fullPage", false),
                                               std::move(admitted));
        CO_TRY(png);
        co_return JSONValue(JSONValue::Object{{"png", std::move(*png)}});
    }
    case BrowserMethod::Storage:
    case BrowserMethod::SetCookie:
    case BrowserMethod::DeleteCookie:
    case BrowserMethod::EditStorage:
    case BrowserMethod::ClearSiteData:
        co_return co_await siteDataCommand(method, std::move(params), std::move(admitted));
    case BrowserMethod::BlockURLs: {
        std::vector<std::string> patterns;
        JSONValue::Array kept;
        if (const auto* list = CommandParams(params).member("patterns"); list && list->arrayValue())
            for (const auto& item : *list->arrayValue())
                if (const auto* pattern = item.stringValue(); pattern && !pattern->empty()) {
                    patterns.push_back(*pattern);
                    kept.emplace_back(*pattern);
                }
        auto blocked = co_await blockURLs(std::move(patterns));
        CO_TRY(blocked);
        co_return JSONValue(JSONValue::Object{{"blocking", JSONValue(std::move(kept))}});
    }
    case BrowserMethod::SetViewport:
    case BrowserMethod::SetMedia:
    case BrowserMethod::SetColorScheme:
    case BrowserMethod::SetDevice:
    case BrowserMethod::Review:
    case BrowserMethod::Close:
        co_return co_await emulationCommand(method, std::move(params), std::move(admitted));
    case BrowserMethod::ScreencastStart:
        // Answered at once; the pictures follow as "screencast_frame" events.
        startScreencast(ScreencastOptions::fromParams(params));
        co_return JSONValue(JSONValue::Object{});
    case BrowserMethod::ScreencastStop:
        stopScreencast();
        co_return JSONValue(JSONValue::Object{});
    case BrowserMethod::Tabs:
        co_return tabs();
    case BrowserMethod::NewTab:
    case BrowserMethod::SelectTab:
    case BrowserMethod::CloseTab:
        co_return Platform::errorOf(CommandError::Failed, std::string(OneTab));
    default:
        co_return Platform::errorOf(CommandError::Failed, std::string(Unsupported) + name);
    }
}

Platform::Result<JSONValue> TrellikClient::tabs() const {
    TabInfo tab;
    tab.id = std::string(MainTabID);
    tab.url = shownURL().value_or("");
    tab.title = viewTitle();
    tab.loading = webkit_web_view_is_loading(m_webView.get());
    tab.active = true;
    // An agent must not learn where the tab is when it may not use the site.
    if (!mayUse(shownURL())) {
        tab.url.clear();
        tab.title.clear();
    }
    auto json = Platform::Json::encode(tab);
    JSONValue entry = json ? JSONValue::fromJson(*json) : JSONValue::null();
    return JSONValue(JSONValue::Object{{"tabs", JSONValue(JSONValue::Array{std::move(entry)})}});
}

JSONValue TrellikClient::pageInfo() const {
    std::string url;
    std::string title;
    bool loading = false;
    double width = 0;
    double height = 0;
    if (m_webView) {
        url = shownURL().value_or("");
        title = viewTitle();
        loading = webkit_web_view_is_loading(m_webView.get());
        width = gtk_widget_get_width(GTK_WIDGET(m_webView.get()));
        height = gtk_widget_get_height(GTK_WIDGET(m_webView.get()));
        // A redirect may have landed on a site agents may not use: do not tell them where.
        if (!mayUse(shownURL())) {
            url.clear();
            title.clear();
        }
    }
    return JSONValue(JSONValue::Object{
        {"url", JSONValue(url)},
        {"title", JSONValue(title)},
        {"loading", JSONValue(loading)},
        {"viewport",
         JSONValue(JSONValue::Object{{"width", JSONValue(width)}, {"height", JSONValue(height)}})},
    });
}

} // namespace Trellik
