// The allowed-sites rule, the check before each hub call, and the handling
// of the page scripts' reports.
#include "TrellikClient/TrellikClient.h"

#include <array>

#include "Platform/Json.h"
#include "TrellikScripts/TrellikScripts.h"

namespace Trellik {

namespace {

constexpr std::string_view AboutBlank = "about:blank";
constexpr std::string_view UrlKey = "url";
constexpr std::string_view SiteRefusalPrefix = "this browser doesn't let agents open ";
constexpr std::string_view SiteRefusalSuffix = "; the person using it can allow sites in its settings";
constexpr std::string_view TabRefusal =
    "this tab is on a site this browser doesn't let agents use; navigate to a dev "
    "site, or ask the person to allow it in the browser's settings";
constexpr std::string_view LevelKey = "level";
constexpr std::string_view TextKey = "text";
constexpr std::string_view SelectorKey = "selector";
constexpr std::string_view DefaultLevel = "log";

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
    if (mayUse(currentURL()))
        return {};
    return Platform::errorOf(CommandError::Failed, std::string(TabRefusal));
}

void TrellikClient::report(std::string_view handlerName, const JSONValue::Object& body, bool trusted) {
    if (handlerName == TrellikScripts::Handler::networkName) {
        auto request = Platform::Json::decode<NetworkRequest>(JSONValue(body).toJson());
        if (!request)
            return;
        emit(ClientEvent::Network{*request});
        if (trusted)
            sendQuietly(Frame::network(std::move(*request)));
    } else if (handlerName == TrellikScripts::Handler::pickName) {
        std::string selector = textMember(body, SelectorKey, "");
        emit(ClientEvent::Picked{selector.empty() ? std::nullopt : std::optional<std::string>(selector)});
    } else {
        std::string level = textMember(body, LevelKey, DefaultLevel);
        std::string text = textMember(body, TextKey, "");
        emit(ClientEvent::Console{level, text});
        if (trusted)
            sendQuietly(Frame::console(std::move(level), std::move(text)));
    }
}

} // namespace Trellik
