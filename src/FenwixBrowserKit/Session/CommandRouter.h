#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Task.h"
#include "TrellikProtocol/Frame.h"

namespace Fenwix {

class DevBrowser;
class HubSession;

// Decides who answers each agent call: the dev browser answers the four
// tab commands itself and writes every other call into one tab's pipe.
class CommandRouter {
  public:
    static Platform::Task<void> handleCall(Trellik::Frame call, std::shared_ptr<HubSession> session,
                                           std::shared_ptr<DevBrowser> browser);

  private:
    static void routeToTab(Trellik::Frame call, Trellik::JSONValue::Object params, HubSession& session,
                           DevBrowser& browser);
    static Platform::Task<void> newTab(Trellik::Frame call, Trellik::JSONValue::Object params,
                                       std::shared_ptr<HubSession> session,
                                       std::weak_ptr<DevBrowser> browser);
    static std::string navigateTab(DevBrowser& browser, const Trellik::AgentInfo& agent);
    static std::optional<std::string> pageUnderTheKeys(const Trellik::Frame& call,
                                                       const Trellik::JSONValue::Object& params,
                                                       DevBrowser& browser);
    static Platform::Task<void> routeAfterThePause(Trellik::Frame call, Trellik::JSONValue::Object params,
                                                   std::shared_ptr<HubSession> session,
                                                   std::weak_ptr<DevBrowser> browser, std::string tabID);
};

} // namespace Fenwix
