#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "Platform/GLibPtr.h"
#include "Platform/Json.h"
#include "Platform/Task.h"

namespace Companion {

// One WebSocket client connection to a hub, carrying one JSON frame per text
// message. The stand-in's agent commands use it on "/view"; the tests use it
// as a browser on "/connect" and as an agent on "/view".
class HubConnection {
  public:
    // `url` already carries the "token" query item. With `offerCompression`
    // the connection asks for permessage-deflate (the hub may decline).
    static Platform::Task<Platform::Result<std::unique_ptr<HubConnection>>>
    open(std::string url, bool offerCompression = false);
    ~HubConnection();
    HubConnection(const HubConnection&) = delete;
    HubConnection& operator=(const HubConnection&) = delete;

    void send(const Platform::Json::Value& frame);
    // Sends `text` as it is, whatever it holds.
    void sendText(const std::string& text);
    // The next frame; fails once the connection has closed.
    Platform::Task<Platform::Result<Platform::Json::Value>> receive();
    void close();
    bool isOpen() const;

  private:
    HubConnection(Platform::GRef<SoupSession> session, Platform::GRef<SoupWebsocketConnection> connection);

    Platform::GRef<SoupSession> m_session;
    Platform::GRef<SoupWebsocketConnection> m_connection;
    Platform::Channel<std::string> m_incoming;
    Platform::SignalHandler m_message;
    Platform::SignalHandler m_closed;
};

// The largest frame a hub connection takes: a screenshot or a screencast
// frame is far beyond libsoup's default of 128 KiB.
inline constexpr guint64 MaxFrameSize = 64ull * 1024 * 1024;

} // namespace Companion
