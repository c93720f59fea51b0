#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Error.h"
#include "Platform/GLibPtr.h"
#include "Platform/Task.h"
#include "TrellikProtocol/TrellikTransport.h"

typedef struct _SoupSession SoupSession;
typedef struct _SoupMessage SoupMessage;

namespace Trellik {

// An agent-protocol transport over one WebSocket (libsoup). It connects in the
// background from the moment it is made; the first send() or receive() waits
// for the connection and fails with its error when it could not be made. It
// never reconnects: when the socket ends, the holder opens a new transport.
//
// With a ping interval it keeps the connection alive: it pings once per
// interval, and when no pong comes within the pong timeout it closes the
// socket with code 1001, which fails the pending receive(). Destroying the
// transport stops that loop and closes the socket as close() does.
//
// Used on the main context it was made on, like every TrellikTransport.
class WebSocketTransport final : public TrellikTransport {
  public:
    using Duration = std::chrono::milliseconds;

    // The hub's limit for one incoming message, used by open().
    static constexpr uint64_t linkMaximumMessageSize = 67'108'864;

    // The session decides how the server's certificate is trusted.
    WebSocketTransport(const std::string& url, Platform::GRef<SoupSession> session,
                       uint64_t maximumMessageSize, std::optional<Duration> pingInterval,
                       Duration pongTimeout);
    // The same for a prepared GET request, whose headers are sent with the handshake.
    WebSocketTransport(Platform::GRef<SoupMessage> request, Platform::GRef<SoupSession> session,
                       uint64_t maximumMessageSize, std::optional<Duration> pingInterval,
                       Duration pongTimeout);
    ~WebSocketTransport() override;

    WebSocketTransport(const WebSocketTransport&) = delete;
    WebSocketTransport& operator=(const WebSocketTransport&) = delete;

    // Opens the transport to a companion's hub: `url` gets the query item
    // "token" appended last (existing items are kept as they are) and incoming
    // messages may be as large as linkMaximumMessageSize. The token never
    // appears in an error this transport reports. Fails only when `url` is not
    // an absolute URL.
    static Platform::Result<std::shared_ptr<WebSocketTransport>>
    open(const std::string& url, const std::string& token, Platform::GRef<SoupSession> session,
         std::optional<Duration> pingInterval, Duration pongTimeout);

    // The URL open() connects to, for the given hub address and token.
    static Platform::Result<std::string> urlWithToken(const std::string& url, const std::string& token);

    Platform::Task<Platform::Result<void>> send(std::string text) override;
    Platform::Task<Platform::Result<std::string>> receive() override;
    void close() override;
    // libsoup reads whatever the socket holds before the reader gets a turn,
    // so a fast peer's texts pile up here: superseded ones are dropped as
    // soon as their successor arrives.
    void setSupersedeKey(SupersedeKey key) override;
    // How many incoming texts were dropped for a newer one with their key.
    uint64_t supersededTexts() const;

    struct State;

  private:
    WebSocketTransport(Platform::GRef<SoupMessage> request, Platform::GRef<SoupSession> session,
                       uint64_t maximumMessageSize, std::optional<Duration> pingInterval,
                       Duration pongTimeout, std::string secret);

    std::shared_ptr<State> m_state;
};

} // namespace Trellik
