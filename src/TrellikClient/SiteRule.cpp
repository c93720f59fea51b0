// The allowed-sites rule, the check before each hub call, and the handling
// of the page scripts' reports.
#include "TrellikClient/TrellikClient.h"

#include <array>

#include "Platform/Json.h"
#include "Platform/Unicode.h"
#include "Platform/WebURL.h"
#include "TrellikClient/Refusals.h"
#include "TrellikScripts/TrellikScripts.h"

namespace Trellik {

namespace {

using namespace Refusals;

constexpr std::string_view AboutBlank = "about:blank";
constexpr std::string_view UrlKey = "url";
constexpr std::string_view LevelKey = "level";
constexpr std::string_view TextKey = "text";
constexpr std::string_view SelectorKey = "selector";
constexpr std::string_view DefaultLevel = "log";
constexpr std::string_view Ellipsis = "…";

// What one report may hold, however the page sends it: the page-world
// scripts cut a console text to 10,000 characters and an ellipsis, but any
// page can send the reports itself, of any size, and the browser keeps them.
constexpr size_t MostReportText = 10000;
constexpr size_t MostLevelText = 16;
constexpr size_t MostHeaders = 100;
// A request whose texts come to more than this loses its headers and bodies.
constexpr size_t MostRequestSize = 64 * 1024;

// The text, or its first `most` characters and an ellipsis when it is longer
// than that and the ellipsis (which is how the page scripts cut their own).
std::string cut(std::string text, size_t most) {
    auto kept = Platform::Unicode::firstCodePoints(text, most + 1);
    if (kept.size() == text.size())
        return text;
    text.resize(Platform::Unicode::firstCodePoints(text, most).size());
    return text + std::string(Ellipsis);
}
void cut(std::optional<std::string>& text, size_t most) {
    if (text)
        *text = cut(std::move(*text), most);
}
void cut(std::optional<std::map<std::string, std::string>>& headers) {
    if (!headers)
        return;
    std::map<std::string, std::string> kept;
    for (auto& [name, value] : *headers) {
        if (kept.size() == MostHeaders)
            break;
        kept.emplace(cut(name, MostReportText), cut(value, MostReportText));
    }
    *headers = std::move(kept);
}
size_t sizeOf(const std::optional<std::string>& text) {
    return text ? text->size() : 0;
}
size_t sizeOf(const std::optional<std::map<std::string, std::string>>& headers) {
    size_t size = 0;
    if (headers)
        for (const auto& [name, value] : *headers)
            size += name.size() + value.size();
    return size;
}

NetworkRequest bounded(NetworkRequest request) {
    request.id = cut(std::move(request.id), MostReportText);
    request.url = cut(std::move(request.url), MostReportText);
    for (auto* text : {&request.method, &request.type, &request.error, &request.page, &request.contentType,
                       &request.protocol, &request.requestBody, &request.responseBody})
        cut(*text, MostReportText);
    cut(request.requestHeaders);
    cut(request.responseHeaders);
    size_t size = request.id.size() + request.url.size() + sizeOf(request.method) + sizeOf(request.type) +
                  sizeOf(request.error) + sizeOf(request.page) + sizeOf(request.contentType) +
                  sizeOf(request.protocol) + sizeOf(request.requestBody) + sizeOf(request.responseBody) +
                  sizeOf(request.requestHeaders) + sizeOf(request.responseHeaders);
    if (size > MostRequestSize)
        request = request.withoutHeadersAndBodies();
    return request;
}

// Commands that do not look at the tab's current site.
constexpr std::array SiteCheckExempt{
    BrowserMethod::History,        BrowserMethod::SetViewport,    BrowserMethod::SetMedia,
    BrowserMethod::SetColorScheme, BrowserMethod::SetDevice,      BrowserMethod::BlockURLs,
    BrowserMethod::Close,          BrowserMethod::ScreencastStop, BrowserMethod::Tabs,
    BrowserMethod::NewTab,         BrowserMethod::SelectTab,      BrowserMethod::CloseTab,
};

// Commands whose "url" names the site they are about to open.
bool namesASite(BrowserMethod method) {
    return method == BrowserMethod::Navigate || method == BrowserMethod::Review ||
           method == BrowserMethod::NewTab;
}

// A text as a JavaScript string literal.
std::string literal(const std::string& text) {
    auto dumped = Platform::Json::dump(Platform::Json::Value(text));
    return dumped ? *dumped : std::string("\"\"");
}

std::string textMember(const JSONValue::Object& body, std::string_view key, std::string_view fallback) {
    auto found = body.find(std::string(key));
    if (found == body.end() || !found->second.stringValue())
        return std::string(fallback);
    return *found->second.stringValue();
}

} // namespace

bool TrellikClient::mayUse(const std::optional<std::string>& url) const {
    if (!m_agentsMayUse)
        return true;
    if (!url)
        return true;
    if (*url == AboutBlank)
        return true;
    return m_agentsMayUse(*url);
}

Platform::Result<void> TrellikClient::checkSite(std::string_view method,
                                                const JSONValue::Object& params) const {
    if (!m_agentsMayUse)
        return {};
    auto command = BrowserMethod::fromRawValue(method);
    if (!command)
        return {};

    if (namesASite(*command)) {
        auto url = params.find(std::string(UrlKey));
        if (url != params.end() && url->second.stringValue() && !url->second.stringValue()->empty()) {
            const std::string& named = *url->second.stringValue();
            // Judged as the engine will read it: the command loads this same
            // parse's text, never the raw parameter.
            auto parsed = parseURL(named);
            if (!parsed || mayUse(parsed->href))
                return {};
            std::string site = parsed->host.empty() ? named : parsed->host;
            return Platform::errorOf(CommandError::Failed,
                                     std::string(SiteRefusalPrefix) + site + std::string(SiteRefusalSuffix));
        }
    }
    if (std::find(SiteCheckExempt.begin(), SiteCheckExempt.end(), *command) != SiteCheckExempt.end())
        return {};
    if (mayUse(shownURL()))
        return {};
    return Platform::errorOf(CommandError::Failed, std::string(TabRefusal));
}

bool TrellikClient::readsThePage(BrowserMethod method) {
    return !namesASite(method) &&
           std::find(SiteCheckExempt.begin(), SiteCheckExempt.end(), method) == SiteCheckExempt.end();
}

bool TrellikClient::actsInThePage(BrowserMethod method) {
    return method == BrowserMethod::Navigate || method == BrowserMethod::History ||
           method == BrowserMethod::Review || method == BrowserMethod::Evaluate ||
           method == BrowserMethod::Interactions || method == BrowserMethod::DispatchInput;
}

Platform::Result<void> TrellikClient::stillAdmitted(const Admitted& admitted) const {
    if (!admitted || (admitted->refusedCommits == m_refusedCommits && mayUse(shownURL())))
        return {};
    return Platform::errorOf(CommandError::Failed, std::string(TabRefusal));
}

std::string TrellikClient::documentGuard(const std::optional<std::string>& shownURL) {
    // The origin the page's own "location" gives for the shown document, and
    // its scheme: an opaque origin ("null") is told apart by its scheme, so
    // that a data: page does not pass for a sandboxed site. The location
    // object cannot be replaced or changed by any script of the page.
    std::string origin = "null";
    std::string protocol = "about:";
    if (auto parsed = shownURL ? Platform::WebURL::parse(*shownURL) : std::nullopt) {
        protocol = parsed->scheme + ":";
        bool hasOrigin = parsed->scheme == "http" || parsed->scheme == "https" || parsed->scheme == "ws" ||
                         parsed->scheme == "wss" || parsed->scheme == "ftp";
        if (hasOrigin && !parsed->host.empty()) {
            bool v6 = parsed->host.find(':') != std::string::npos;
            origin = parsed->scheme + "://" + (v6 ? "[" + parsed->host + "]" : parsed->host);
            if (parsed->port)
                origin += ":" + std::to_string(*parsed->port);
        }
    }
    // WebKit shows a failed load as an empty document (about:blank) at the
    // address that failed: it holds nothing of any site.
    return "if (location.href !== \"about:blank\" && (location.origin !== " + literal(origin) +
           " || location.protocol !== " + literal(protocol) + "))\n    throw " +
           literal(std::string(OtherDocument)) + ";\n";
}

std::string TrellikClient::guarded(const std::string& source) const {
    return documentGuard(shownURL()) + source;
}

void TrellikClient::report(std::string_view handlerName, const JSONValue::Object& body, bool trusted) {
    if (handlerName == TrellikScripts::Handler::networkName) {
        auto request = Platform::Json::decode<NetworkRequest>(JSONValue(body).toJson());
        if (!request)
            return;
        *request = bounded(std::move(*request));
        emit(ClientEvent::Network{*request});
        if (trusted)
            sendQuietly(Frame::network(std::move(*request)));
    } else if (handlerName == TrellikScripts::Handler::pickName) {
        std::string selector = textMember(body, SelectorKey, "");
        emit(ClientEvent::Picked{selector.empty() ? std::nullopt : std::optional<std::string>(selector)});
    } else {
        std::string level = cut(textMember(body, LevelKey, DefaultLevel), MostLevelText);
        std::string text = cut(textMember(body, TextKey, ""), MostReportText);
        emit(ClientEvent::Console{level, text});
        if (trusted)
            sendQuietly(Frame::console(std::move(level), std::move(text)));
    }
}

} // namespace Trellik
