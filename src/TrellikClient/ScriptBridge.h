#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "TrellikClient/TrellikClient.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _JSCValue JSCValue;

namespace Trellik {

// The object behind the client's script-message handlers. The content
// manager keeps it for as long as the manager lives, which may be longer
// than the client: it holds the client only through the client's lifetime
// token and drops messages that arrive once the client is gone.
//
// WebKitGTK does not say which frame sent a script message, so the handlers
// exist only in the client's own script world. There a relay script of ours
// in every frame receives the reports of the page-world scripts of its frame
// and posts them as the JSON text of {"frame": {"main", "protocol", "host",
// "port"}, "body"}, filling "frame" from what that world itself knows. The
// page cannot reach the handlers, so it cannot forge the frame.
class ScriptBridge : public std::enable_shared_from_this<ScriptBridge> {
  public:
    // The most a relayed message may be, in UTF-16 code units: the relay
    // cuts every report to far less.
    static constexpr size_t MostMessageLength = 1024 * 1024;
    // The most an answer of "evaluate" may be: its value's or error's text and
    // the call's id and kind before it (the settling script cuts the text).
    static constexpr size_t MostEvaluationLength = MaxEvaluateResultLength + 256;
    // A script message's text, when the message is a text of at most `most`
    // code units; nothing for any other message. A longer one is refused
    // before any of it is copied out of the engine.
    static std::optional<std::string> messageText(JSCValue* value, size_t most);

    ScriptBridge(TrellikClient& client, std::weak_ptr<char> clientLifetime)
        : m_client(&client), m_clientLifetime(std::move(clientLifetime)) {}

    // Registers the handler `name` in the client's script world of `manager`
    // and routes its messages here.
    void registerHandler(WebKitUserContentManager* manager, std::string_view name);

    // Registers the handler of "evaluate"'s answers in the page's own world
    // of `manager`; its texts go to the client as they are.
    void registerEvaluationHandler(WebKitUserContentManager* manager);

    // One message as its JSON text; accepted messages go to the client.
    void receive(std::string_view handlerName, std::string_view json);

  private:
    TrellikClient* client() const { return m_clientLifetime.expired() ? nullptr : m_client; }
    bool isFromPageOrigin(const TrellikClient& client, const SecurityOrigin& origin) const;

    TrellikClient* m_client;
    std::weak_ptr<char> m_clientLifetime;
};

} // namespace Trellik
