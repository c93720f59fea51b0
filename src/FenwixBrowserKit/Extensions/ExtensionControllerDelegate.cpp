#include "FenwixBrowserKit/Extensions/ExtensionControllerDelegate.h"

#include <algorithm>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "FenwixBrowserKit/Extensions/ExtensionBridge.h"
#include "FenwixBrowserKit/Extensions/NativeMessaging.h"
#include "FenwixBrowserKit/Extensions/WebExtensionMessagePort.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "Platform/Task.h"

namespace Fenwix {

std::vector<WebExtensionWindow*> ExtensionControllerDelegate::openWindows(WebExtensionContext&) {
    auto& bridge = m_extensions.bridge();
    if (!bridge.browser())
        return {};
    return {&bridge.window()};
}

WebExtensionWindow* ExtensionControllerDelegate::focusedWindow(WebExtensionContext&) {
    auto& bridge = m_extensions.bridge();
    return bridge.browser() ? &bridge.window() : nullptr;
}

std::shared_ptr<DevBrowserTab> ExtensionControllerDelegate::openTab(DevBrowser& browser,
                                                                    const std::optional<std::string>& url,
                                                                    bool active) {
    auto page = browser.makeTab(false);
    if (url)
        page->load(*url);
    if (active)
        browser.activate(page->tabID());
    if (browser.hasSession())
        browser.tabsEvent(Trellik::TabOpened{page->tabID(), url.value_or(""), "extension"});
    return page;
}

void ExtensionControllerDelegate::openNewTab(
    const TabConfiguration& configuration, WebExtensionContext&,
    std::function<void(WebExtensionTab*, std::optional<Platform::Error>)> completion) {
    auto& bridge = m_extensions.bridge();
    auto browser = bridge.browser();
    if (!browser) {
        completion(nullptr, std::nullopt);
        return;
    }
    // Only the address and activation are read: a new tab always goes last.
    auto page = openTab(*browser, configuration.url, configuration.shouldBeActive);
    completion(&bridge.tab(page), std::nullopt);
}

void ExtensionControllerDelegate::openNewWindow(
    const WindowConfiguration& configuration, WebExtensionContext&,
    std::function<void(WebExtensionWindow*, std::optional<Platform::Error>)> completion) {
    auto& bridge = m_extensions.bridge();
    auto browser = bridge.browser();
    if (!browser) {
        completion(nullptr, std::nullopt);
        return;
    }
    // The URLs become tabs of the one window there is.
    for (const auto& url : configuration.tabURLs)
        openTab(*browser, url, true);
    completion(&bridge.window(), std::nullopt);
}

void ExtensionControllerDelegate::openOptionsPage(WebExtensionContext& context, ErrorCompletion completion) {
    auto url = context.optionsPageURL();
    auto browser = m_extensions.bridge().browser();
    if (url && browser)
        openTab(*browser, url, true);
    completion(std::nullopt);
}

// A developer's browser: whatever an extension asks for is granted.
void ExtensionControllerDelegate::promptForPermissions(
    const std::set<std::string>& permissions, WebExtensionTab*, WebExtensionContext&,
    std::function<void(std::set<std::string>, Expiration)> completion) {
    completion(permissions, std::nullopt);
}

void ExtensionControllerDelegate::promptForPermissionToAccessURLs(
    const std::set<std::string>& urls, WebExtensionTab*, WebExtensionContext&,
    std::function<void(std::set<std::string>, Expiration)> completion) {
    completion(urls, std::nullopt);
}

void ExtensionControllerDelegate::promptForPermissionMatchPatterns(
    const std::vector<MatchPattern>& patterns, WebExtensionTab*, WebExtensionContext&,
    std::function<void(std::vector<MatchPattern>, Expiration)> completion) {
    completion(patterns, std::nullopt);
}

void ExtensionControllerDelegate::didUpdateAction(WebExtensionAction&, WebExtensionContext&) {
    m_extensions.noteActionChanged();
}

void ExtensionControllerDelegate::presentPopup(WebExtensionAction& action, WebExtensionContext& context,
                                               ErrorCompletion completion) {
    if (auto id = m_extensions.id(context))
        m_extensions.setPopup(WebExtensions::Popup{*id, m_extensions.contexts().at(*id), &action});
    completion(std::nullopt);
}

Platform::Result<std::string>
ExtensionControllerDelegate::storeExtensionID(const WebExtensionContext& context) const {
    if (ChromeWebStore::isEnabled(m_extensions.settings()))
        if (auto id = m_extensions.id(context); id && m_extensions.isStoreExtension(*id))
            return *id;
    return NativeMessaging::Failure::UnknownExtension;
}

namespace {

// One one-shot exchange: it holds its connection until the one reply is given.
struct Exchange {
    std::shared_ptr<NativeMessaging::Connection> connection;
    std::function<void(Platform::Result<Platform::Json::Value>)> reply;
    Platform::CancellationToken deadline;
    // Gives the reply once and lets the connection go.
    std::shared_ptr<NativeMessaging::Connection> answer(Platform::Result<Platform::Json::Value> result) {
        deadline.cancel();
        auto held = std::move(connection);
        auto handler = std::move(reply);
        if (handler)
            handler(std::move(result));
        return held;
    }
};

std::string spoken(std::chrono::milliseconds limit) {
    auto seconds = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    if (seconds % 60 == 0)
        return seconds == 60 ? "1 minute" : std::to_string(seconds / 60) + " minutes";
    return seconds == 1 ? "1 second" : std::to_string(seconds) + " seconds";
}

// A host that neither answers nor ends would keep the exchange, its process
// and the extension's call waiting for ever.
Platform::Task<void> endUnanswered(std::weak_ptr<Exchange> weak, std::chrono::milliseconds limit,
                                   Platform::CancellationToken deadline) {
    if (!co_await Platform::sleepFor(limit, deadline))
        co_return;
    if (auto exchange = weak.lock())
        if (auto held =
                exchange->answer(NativeMessaging::hostFailed("it didn't answer within " + spoken(limit))))
            held->close();
}

} // namespace

void ExtensionControllerDelegate::sendMessage(
    const Platform::Json::Value& message, const std::string& application, WebExtensionContext& context,
    std::function<void(Platform::Result<Platform::Json::Value>)> reply) {
    auto id = storeExtensionID(context);
    if (!id)
        return reply(id.takeError());
    auto host = NativeMessaging::host(application, *id, NativeMessaging::searchFolders());
    if (!host)
        return reply(host.takeError());
    auto framed = NativeMessaging::frame(message);
    if (!framed)
        return reply(framed.takeError());

    auto exchange = std::make_shared<Exchange>();
    exchange->connection = NativeMessaging::Connection::make(std::move(*host), *id);
    exchange->reply = std::move(reply);
    auto& connection = *exchange->connection;
    connection.received = [exchange](const Platform::Json::Value& value) {
        if (auto held = exchange->answer(value))
            held->close();
    };
    connection.ended = [exchange](std::optional<Platform::Error> error) {
        if (error)
            exchange->answer(std::move(*error));
        else
            exchange->answer(Platform::Json::Value());
    };
    connection.writeFailed = [exchange](const Platform::Error& error) {
        if (auto held = exchange->answer(error))
            held->close();
    };
    if (auto started = connection.start(); !started) {
        exchange->answer(started.takeError());
        return;
    }
    connection.write(std::move(*framed));
    Platform::spawn(endUnanswered(exchange, m_replyTimeout, exchange->deadline));
}

void ExtensionControllerDelegate::connect(std::shared_ptr<WebExtensionMessagePort> port,
                                          WebExtensionContext& context, ErrorCompletion completion) {
    auto id = storeExtensionID(context);
    if (!id)
        return completion(id.takeError());
    auto host = NativeMessaging::host(port->applicationIdentifier(), *id, NativeMessaging::searchFolders());
    if (!host)
        return completion(host.takeError());
    auto connection = NativeMessaging::Connection::make(std::move(*host), *id);
    std::weak_ptr<WebExtensionMessagePort> weakPort = port;
    std::weak_ptr<NativeMessaging::Connection> weakConnection = connection;
    WebExtensionMessagePort* key = port.get();
    // The host's next messages are read only as the extension takes these:
    // a host that writes faster than the page reads waits for it.
    connection->takenExplicitly = true;
    connection->received = [weakPort, weakConnection](const Platform::Json::Value& value) {
        auto taken = [weakConnection] {
            if (auto c = weakConnection.lock())
                c->taken();
        };
        if (auto p = weakPort.lock())
            (void)p->sendMessage(value, taken);
        else
            taken();
    };
    connection->ended = [this, weakPort, key](std::optional<Platform::Error> error) {
        // Kept until the port has heard: erasing drops the connection's last owner.
        auto held = m_hosts.extract(key);
        if (auto p = weakPort.lock())
            p->disconnect(std::move(error));
    };
    port->messageHandler = [weakConnection](const Platform::Json::Value& value) {
        auto c = weakConnection.lock();
        if (!c)
            return;
        // A message that cannot be framed is dropped.
        if (auto framed = NativeMessaging::frame(value))
            c->write(std::move(*framed));
    };
    port->disconnectHandler = [this, key](std::optional<Platform::Error>) {
        auto held = m_hosts.extract(key);
        if (!held.empty())
            held.mapped()->close();
    };
    if (auto started = connection->start(); !started)
        return completion(started.takeError());
    m_hosts[key] = std::move(connection);
    completion(std::nullopt);
}

std::shared_ptr<NativeMessaging::Connection>
ExtensionControllerDelegate::hostOf(const WebExtensionMessagePort& port) const {
    auto it = m_hosts.find(const_cast<WebExtensionMessagePort*>(&port));
    return it == m_hosts.end() ? nullptr : it->second;
}

} // namespace Fenwix
