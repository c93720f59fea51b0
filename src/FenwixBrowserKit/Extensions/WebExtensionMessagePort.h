#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Platform/Error.h"
#include "Platform/Json.h"

namespace Fenwix {

enum class MessagePortError { Disconnected = 1 };
inline const char* errorDomain(MessagePortError) {
    return "MessagePortError";
}
inline const char* errorMessage(MessagePortError) {
    return "The message port is disconnected.";
}

// A long-lived channel between an extension (runtime.connectNative) and an
// application. The application side sends with `sendMessage` and hears the
// extension through `messageHandler`; the runtime hands the extension's
// messages in with `receive` and delivers ours through `toExtension`, saying
// through the delivery's `taken` when the extension has taken a message. Once
// disconnected, from either side, it stays so and says so once.
class WebExtensionMessagePort {
  public:
    explicit WebExtensionMessagePort(std::string applicationIdentifier)
        : m_applicationIdentifier(std::move(applicationIdentifier)) {}

    const std::string& applicationIdentifier() const { return m_applicationIdentifier; }
    bool isDisconnected() const { return m_disconnected; }

    // Application side.
    std::function<void(const Platform::Json::Value&)> messageHandler;
    std::function<void(std::optional<Platform::Error>)> disconnectHandler;
    // `taken`, when given, is called once: when the extension has taken the
    // message, or at once when it never will (the port is disconnected).
    Platform::Result<void> sendMessage(const Platform::Json::Value& message,
                                       std::function<void()> taken = {});
    void disconnect(std::optional<Platform::Error> error = std::nullopt);

    // Runtime side.
    // The runtime calls `taken` (never empty) once the extension's page has
    // taken the message, or once it never will.
    std::function<void(const Platform::Json::Value&, std::function<void()> taken)> toExtension;
    std::function<void(std::optional<Platform::Error>)> extensionDisconnected;
    void receive(const Platform::Json::Value& message);
    // The extension closed the port.
    void disconnectedByExtension();

  private:
    std::string m_applicationIdentifier;
    bool m_disconnected = false;
};

} // namespace Fenwix
