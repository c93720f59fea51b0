#include "FenwixBrowserKit/Extensions/WebExtensionMessagePort.h"

namespace Fenwix {

Platform::Result<void> WebExtensionMessagePort::sendMessage(const Platform::Json::Value& message,
                                                            std::function<void()> taken) {
    if (!taken)
        taken = [] {};
    if (m_disconnected) {
        taken();
        return MessagePortError::Disconnected;
    }
    if (toExtension)
        toExtension(message, std::move(taken));
    else
        taken();
    return {};
}

void WebExtensionMessagePort::disconnect(std::optional<Platform::Error> error) {
    if (m_disconnected)
        return;
    m_disconnected = true;
    // Moved out first: a handler may drop the last reference to the port.
    auto tell = std::move(extensionDisconnected);
    if (tell)
        tell(std::move(error));
}

void WebExtensionMessagePort::receive(const Platform::Json::Value& message) {
    if (m_disconnected)
        return;
    if (messageHandler)
        messageHandler(message);
}

void WebExtensionMessagePort::disconnectedByExtension() {
    if (m_disconnected)
        return;
    m_disconnected = true;
    auto tell = std::move(disconnectHandler);
    if (tell)
        tell(std::nullopt);
}

} // namespace Fenwix
