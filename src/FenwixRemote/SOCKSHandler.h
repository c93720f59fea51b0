#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "FenwixRemote/SOCKSRules.h"

namespace Fenwix {

// The server side of SOCKS version 5 (RFC 1928) with user name and password
// authentication (RFC 1929) for one accepted connection, CONNECT only. It is
// pure: the connection feeds it bytes and carries out what it answers.
class SOCKSHandler {
  public:
    enum class State { Greeting, Auth, Request, Connecting };

    enum Reply : uint8_t {
        Succeeded = 0,
        NotAllowed = 2,
        ConnectionRefused = 5,
        CommandNotSupported = 7,
        AddressTypeNotSupported = 8,
    };

    struct ConnectRequest {
        std::string host;
        uint16_t port = 0;
        SOCKSRoute route = SOCKSRoute::Refuse;
    };

    // What the connection must do after a call of receive(), in this order:
    // write `write`, then close once it is written, or open `connect`.
    struct Actions {
        std::string write;
        bool close = false;
        std::optional<ConnectRequest> connect;
    };

    using RouteRule = std::function<SOCKSRoute(const std::string& host)>;

    SOCKSHandler(std::string password, RouteRule route)
        : m_password(std::move(password)), m_route(std::move(route)) {}

    State state() const { return m_state; }
    // Feeds received bytes. Nothing is consumed before a whole message is there.
    Actions receive(std::string_view bytes);
    // The bytes that the client sent after its request, handed to the relay
    // once the remote end is open.
    std::string takeEarlyBytes();

    // The 10-byte reply with an IPv4 address of 0.0.0.0 and port 0.
    static std::string reply(uint8_t code);

    // The longest a client may send while its connection is being opened.
    static constexpr size_t MaxEarlyBytes = 64 * 1024;

  private:
    void advance(Actions& actions);
    size_t readable() const { return m_buffer.size() - m_position; }
    uint8_t peek(size_t offset) const { return static_cast<uint8_t>(m_buffer[m_position + offset]); }

    State m_state = State::Greeting;
    std::string m_buffer;
    size_t m_position = 0;
    std::string m_password;
    RouteRule m_route;
};

} // namespace Fenwix
