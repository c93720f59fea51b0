#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "FenwixBrowserKit/Extensions/WebExtensionController.h"

namespace Fenwix {

namespace NativeMessaging {
class Connection;
}
class DevBrowser;
class DevBrowserTab;
class WebExtensions;

// Answers the controller for the browser: the one window and the tabs of the
// attached dev browser, new tabs there, every permission granted, and action
// changes and popups passed to the views through the store. Made by the
// store only; every completion is called once. Native messages go to the
// hosts of store extensions only, and only while the store feature is on.
class ExtensionControllerDelegate : public WebExtensionControllerDelegate {
  public:
    explicit ExtensionControllerDelegate(WebExtensions& extensions) : m_extensions(extensions) {}

    std::vector<WebExtensionWindow*> openWindows(WebExtensionContext&) override;
    WebExtensionWindow* focusedWindow(WebExtensionContext&) override;
    void
    openNewTab(const TabConfiguration& configuration, WebExtensionContext&,
               std::function<void(WebExtensionTab*, std::optional<Platform::Error>)> completion) override;
    void openNewWindow(
        const WindowConfiguration& configuration, WebExtensionContext&,
        std::function<void(WebExtensionWindow*, std::optional<Platform::Error>)> completion) override;
    void openOptionsPage(WebExtensionContext& context, ErrorCompletion completion) override;
    void promptForPermissions(const std::set<std::string>& permissions, WebExtensionTab*,
                              WebExtensionContext&,
                              std::function<void(std::set<std::string>, Expiration)> completion) override;
    void promptForPermissionToAccessURLs(
        const std::set<std::string>& urls, WebExtensionTab*, WebExtensionContext&,
        std::function<void(std::set<std::string>, Expiration)> completion) override;
    void promptForPermissionMatchPatterns(
        const std::vector<MatchPattern>& patterns, WebExtensionTab*, WebExtensionContext&,
        std::function<void(std::vector<MatchPattern>, Expiration)> completion) override;
    void didUpdateAction(WebExtensionAction&, WebExtensionContext&) override;
    void presentPopup(WebExtensionAction& action, WebExtensionContext& context,
                      ErrorCompletion completion) override;
    void sendMessage(const Platform::Json::Value& message, const std::string& application,
                     WebExtensionContext& context,
                     std::function<void(Platform::Result<Platform::Json::Value>)> reply) override;
    void connect(std::shared_ptr<WebExtensionMessagePort> port, WebExtensionContext& context,
                 ErrorCompletion completion) override;

    // The id of a store extension asking while the feature is on.
    Platform::Result<std::string> storeExtensionID(const WebExtensionContext& context) const;
    size_t openHostPorts() const { return m_hosts.size(); }
    // The connection of an open port (null when it has none).
    std::shared_ptr<NativeMessaging::Connection> hostOf(const WebExtensionMessagePort& port) const;

    // How long a one-shot message waits for its host's answer before it ends
    // with an error. Long: a host may wait on the person (an editor, a
    // password prompt), and a port has no limit at all.
    static constexpr std::chrono::milliseconds DefaultReplyTimeout = std::chrono::minutes(5);
    void setReplyTimeout(std::chrono::milliseconds timeout) { m_replyTimeout = timeout; }

  private:
    // Opens one non-private tab at the end of `browser`'s tabs, loads `url`
    // when there is one, activates it when asked and tells a connected hub.
    std::shared_ptr<DevBrowserTab> openTab(DevBrowser& browser, const std::optional<std::string>& url,
                                           bool active);

    WebExtensions& m_extensions;
    // The open native-messaging ports and the hosts that serve them.
    std::map<WebExtensionMessagePort*, std::shared_ptr<NativeMessaging::Connection>> m_hosts;
    std::chrono::milliseconds m_replyTimeout = DefaultReplyTimeout;
};

} // namespace Fenwix
