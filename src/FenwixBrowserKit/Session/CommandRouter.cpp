#include "FenwixBrowserKit/Session/CommandRouter.h"

#include <glib.h>

#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/Session/HubSession.h"
#include "Platform/GLibPtr.h"
#include "Platform/WebURL.h"
#include "TrellikProtocol/BrowserMethod.h"

namespace Fenwix {

using namespace std::chrono_literals;
using Platform::Task;
using Trellik::AgentInfo;
using Trellik::Frame;
using Trellik::JSONValue;

namespace {

constexpr const char* PrivateFrontTab =
    "the tab in front is private, and agents can't use private tabs; name a tab, or open one with new_tab";
constexpr const char* LastTab = "that's the last tab; a browser always has one";
constexpr const char* NotYourTab = "that tab is on a site this browser doesn't let agents use, and it isn't "
                                   "yours; open a tab of your own with new_tab";
// A page the person kept typing in for as long as an agent's call waits.
constexpr const char* PersonStillTyping =
    "the person is typing in that tab, so its page stays; try again once they pause";
constexpr auto PersonKeepsThePageAtMost = std::chrono::seconds(60);
// The fence's answer for a tab the person is using: it is theirs to close.
constexpr const char* PersonsTab =
    "that tab is the person's, and it isn't yours; open a tab of your own with new_tab";

template <typename T> JSONValue toJSONValue(const T& value) {
    auto json = Platform::Json::encode(value);
    if (!json)
        return JSONValue::null();
    return JSONValue::fromJson(*json);
}

JSONValue tabListValue(const std::vector<Trellik::TabInfo>& list) {
    return JSONValue(JSONValue::Object{{"tabs", toJSONValue(list)}});
}

std::optional<Trellik::TabInfo> listed(const std::vector<Trellik::TabInfo>& list, const std::string& id) {
    for (const auto& info : list) {
        if (info.id == id)
            return info;
    }
    return std::nullopt;
}

void reply(HubSession& session, const Trellik::CallID& id, JSONValue result) {
    session.send(Frame::resultFrame(id, std::move(result)));
}
void fail(HubSession& session, const Trellik::CallID& id, const std::string& error) {
    session.send(Frame::resultFrame(id, error));
}

std::string textParam(const JSONValue::Object& params, const char* key) {
    auto it = params.find(key);
    if (it == params.end() || !it->second.stringValue())
        return {};
    return *it->second.stringValue();
}

// The URL to load and the host to name in a refusal (the URL's absolute
// text when it has none), read as the engine reads it; nothing when it does
// not parse.
std::optional<std::string> webAddress(const std::string& text, std::string* host) {
    auto url = Platform::WebURL::parse(text);
    if (!url)
        return std::nullopt;
    *host = url->host.empty() ? url->href : url->host;
    return url->href;
}

// Whether a call changes its tab without reading its page: moves it to
// another page, or changes how it shows its page or what it loads. (The
// calls that read or act in the page are held to its site already.)
bool changesTheTab(const std::optional<std::string>& method) {
    using Trellik::BrowserMethod;
    for (auto changing : {BrowserMethod::Navigate, BrowserMethod::History, BrowserMethod::Review,
                          BrowserMethod::SetViewport, BrowserMethod::SetMedia, BrowserMethod::SetColorScheme,
                          BrowserMethod::SetDevice, BrowserMethod::BlockURLs, BrowserMethod::Close})
        if (method == Trellik::methodName(changing))
            return true;
    return false;
}

// Whether a call puts another document in its tab: what the person typed
// into the page or its address field would go with the one it replaces.
bool replacesThePage(const std::optional<std::string>& method) {
    using Trellik::BrowserMethod;
    return method == Trellik::methodName(BrowserMethod::Navigate) ||
           method == Trellik::methodName(BrowserMethod::History);
}

bool ownsTab(const DevBrowser& browser, const std::string& tabID, const std::optional<AgentInfo>& agent) {
    auto owner = browser.owners().find(tabID);
    return agent && owner != browser.owners().end() &&
           DevBrowser::agentKey(owner->second) == DevBrowser::agentKey(*agent);
}

// The tab a call names ("tab", when it is a text), else the calling agent's
// last tab, else the front tab; nothing for an agent's first navigate, which
// opens a tab of its own.
std::optional<std::string> callTarget(const Frame& call, const JSONValue::Object& params, DevBrowser& browser,
                                      bool* named = nullptr) {
    if (auto it = params.find("tab"); it != params.end() && it->second.stringValue()) {
        if (named)
            *named = true;
        return *it->second.stringValue();
    }
    if (call.agent) {
        if (auto last = browser.lastTab(*call.agent))
            return *last;
        if (call.method == Trellik::methodName(Trellik::BrowserMethod::Navigate))
            return std::nullopt;
    }
    return browser.activeID();
}

// Whether the tab is on a site agents may not use and the calling agent
// does not own it: such a tab is the person's, and stays as it is.
bool someoneElsesRefusedTab(DevBrowser& browser, const std::string& tabID, const DevBrowserTab& page,
                            const std::optional<AgentInfo>& agent) {
    if (page.mayUse(page.shownURL().value_or("about:blank")))
        return false;
    return !ownsTab(browser, tabID, agent);
}

} // namespace

Task<void> CommandRouter::handleCall(Frame call, std::shared_ptr<HubSession> session,
                                     std::shared_ptr<DevBrowser> browser) {
    if (!call.id)
        co_return;
    std::string method = call.method.value_or("");
    JSONValue::Object params;
    if (call.params && call.params->objectValue())
        params = *call.params->objectValue();
    const auto& agent = call.agent;

    if (method == Trellik::methodName(Trellik::BrowserMethod::Tabs)) {
        reply(*session, *call.id, tabListValue(browser->tabList(agent)));
    } else if (method == Trellik::methodName(Trellik::BrowserMethod::NewTab)) {
        // Opening a tab waits for its page to load; the hub's other traffic
        // must not wait with it, so the call goes on in a task of its own.
        Platform::spawn(newTab(std::move(call), std::move(params), session, browser));
    } else if (method == Trellik::methodName(Trellik::BrowserMethod::SelectTab)) {
        std::string id = textParam(params, "id");
        auto* target = browser->tab(id);
        if (!target || target->isPrivate()) {
            fail(*session, *call.id, "no tab " + id);
            co_return;
        }
        // The person typing in front keeps the keys: the tab comes forward
        // once they pause, and the agent works on it meanwhile.
        if (id != browser->activeID()) {
            browser->activateForAgent(id);
            if (browser->activeID() == id && browser->hasSession())
                browser->tabsEvent(std::nullopt);
        }
        auto info = listed(browser->tabList(agent), id);
        reply(*session, *call.id, info ? toJSONValue(*info) : JSONValue::null());
    } else if (method == Trellik::methodName(Trellik::BrowserMethod::CloseTab)) {
        std::string id = textParam(params, "id");
        auto* target = browser->tab(id);
        if (!target || target->isPrivate()) {
            fail(*session, *call.id, "no tab " + id);
            co_return;
        }
        if (someoneElsesRefusedTab(*browser, id, *target, agent)) {
            fail(*session, *call.id, NotYourTab);
            co_return;
        }
        if (!ownsTab(*browser, id, agent) && browser->personUses(id)) {
            fail(*session, *call.id, PersonsTab);
            co_return;
        }
        if (!browser->closeTab(id)) {
            fail(*session, *call.id, LastTab);
            co_return;
        }
        reply(*session, *call.id, tabListValue(browser->tabList(agent)));
    } else if (auto typedIn = pageUnderTheKeys(call, params, *browser)) {
        // Its own traffic goes on meanwhile, as for new_tab.
        Platform::spawn(routeAfterThePause(std::move(call), std::move(params), session, browser, *typedIn));
    } else {
        routeToTab(std::move(call), std::move(params), *session, *browser);
    }
}

// The tab whose page the call would replace while the person is typing in
// it (a page field or its address field), if any: what they type would go
// with the page. An unnamed navigate of an agent without a tab opens one of
// its own and waits for nobody.
std::optional<std::string> CommandRouter::pageUnderTheKeys(const Frame& call, const JSONValue::Object& params,
                                                           DevBrowser& browser) {
    if (!replacesThePage(call.method))
        return std::nullopt;
    auto target = callTarget(call, params, browser);
    if (!target || !browser.personTypingIn(*target))
        return std::nullopt;
    return target;
}

Task<void> CommandRouter::routeAfterThePause(Frame call, JSONValue::Object params,
                                             std::shared_ptr<HubSession> session,
                                             std::weak_ptr<DevBrowser> weak, std::string tabID) {
    auto browser = weak.lock();
    if (!browser)
        co_return;
    Platform::Clock& clock = browser->m_clock;
    const auto until = clock.now() + PersonKeepsThePageAtMost;
    while (browser->personTypingIn(tabID)) {
        if (clock.now() >= until) {
            fail(*session, *call.id, PersonStillTyping);
            co_return;
        }
        browser.reset();
        co_await clock.sleep(250ms, std::nullopt);
        browser = weak.lock();
        if (!browser)
            co_return;
    }
    routeToTab(std::move(call), std::move(params), *session, *browser);
}

Task<void> CommandRouter::newTab(Frame call, JSONValue::Object params, std::shared_ptr<HubSession> session,
                                 std::weak_ptr<DevBrowser> weak) {
    auto browser = weak.lock();
    if (!browser)
        co_return;
    std::optional<std::string> url;
    std::string host;
    if (std::string text = textParam(params, "url"); !text.empty())
        url = webAddress(text, &host);
    if (url && !browser->activeTab().mayUse(*url)) {
        fail(*session, *call.id,
             "this browser doesn't let agents open " + host +
                 "; the person using it can allow sites in its settings");
        co_return;
    }
    bool activate = true;
    if (auto it = params.find("activate"); it != params.end() && it->second.boolValue())
        activate = *it->second.boolValue();

    auto page = browser->makeTab(false);
    // The agent's tab asks nothing of any site with the person's credentials,
    // from its first request on.
    browser.reset();
    auto fenced = co_await page->fenceCredentials();
    browser = weak.lock();
    if (!browser)
        co_return;
    if (!fenced) {
        browser->closeTab(page->tabID());
        fail(*session, *call.id, fenced.error().message);
        co_return;
    }
    if (url)
        page->load(*url);
    if (activate)
        browser->activateForAgent(page->tabID());
    if (browser->hasSession())
        browser->tabsEvent(browser->visibleOpened(*page, url.value_or(""), "agent"));
    if (call.agent)
        browser->assign(page->tabID(), *call.agent);

    Platform::Clock& clock = browser->m_clock;
    std::weak_ptr<DevBrowserTab> weakTab = page;
    page.reset();
    browser.reset();
    co_await clock.sleep(100ms, std::nullopt);
    for (int i = 0; i < 600; ++i) {
        auto t = weakTab.lock();
        if (!t || !t->isLoading())
            break;
        t.reset();
        co_await clock.sleep(100ms, std::nullopt);
    }
    browser = weak.lock();
    auto t = weakTab.lock();
    if (!browser || !t) {
        reply(*session, *call.id, JSONValue::null());
        co_return;
    }
    auto info = listed(browser->tabList(call.agent), t->tabID());
    reply(*session, *call.id, info ? toJSONValue(*info) : JSONValue::null());
}

std::string CommandRouter::navigateTab(DevBrowser& browser, const AgentInfo& agent) {
    DevBrowserTab& front = browser.activeTab();
    std::string chosen;
    auto url = front.webViewURL();
    // A blank tab the person typed in (an address on its way) is theirs.
    if (!browser.owners().contains(front.tabID()) && (!url || *url == "about:blank") &&
        !browser.personUses(front.tabID())) {
        chosen = front.tabID();
    } else {
        auto page = browser.makeTab(false);
        chosen = page->tabID();
        browser.activateForAgent(chosen);
        if (browser.hasSession())
            browser.tabsEvent(Trellik::TabOpened{chosen, "", "agent"});
    }
    browser.assign(chosen, agent);
    return chosen;
}

void CommandRouter::routeToTab(Frame call, JSONValue::Object params, HubSession& session,
                               DevBrowser& browser) {
    bool named = false;
    auto chosen = callTarget(call, params, browser, &named);
    params.erase("tab");
    const std::string target = chosen ? *chosen : navigateTab(browser, *call.agent);
    auto* page = browser.tab(target);
    if (!page) {
        fail(session, *call.id, "no tab " + target);
        return;
    }
    if (page->isPrivate()) {
        fail(session, *call.id, named ? "no tab " + target : PrivateFrontTab);
        return;
    }
    // An agent may leave a page it may not use in a tab of its own; another
    // tab on such a page is the person's, and stays on it as it is.
    if (changesTheTab(call.method) && someoneElsesRefusedTab(browser, target, *page, call.agent)) {
        fail(session, *call.id, NotYourTab);
        return;
    }
    // A tab the person typed in is theirs as closing goes (close_tab), and
    // so as leaving its page goes: only its owner may put another page there.
    if (replacesThePage(call.method) && !ownsTab(browser, target, call.agent) && browser.personUses(target)) {
        fail(session, *call.id, PersonsTab);
        return;
    }
    call.params = JSONValue(params);
    if (call.method == Trellik::methodName(Trellik::BrowserMethod::ScreencastStart)) {
        session.screencast = params;
        session.screencastTab = target;
    } else if (call.method == Trellik::methodName(Trellik::BrowserMethod::ScreencastStop)) {
        session.screencast.reset();
        session.screencastTab.clear();
    }
    if (session.deliver(call, target))
        session.callForwarded(target, *call.id);
}

} // namespace Fenwix
