#include "FenwixRemote/SOCKSHandler.h"

#include <glib.h>

#include <cstdio>
#include <cstring>

#include "Platform/GLibPtr.h"

namespace Fenwix {

namespace {

constexpr uint8_t Version = 5;
constexpr uint8_t AuthVersion = 1;
constexpr uint8_t MethodUserPassword = 2;
constexpr uint8_t CommandConnect = 1;

std::string hostFromName(std::string_view name) {
    // A NUL stays in the text so that the route rule refuses it.
    if (name.find('\0') != std::string_view::npos)
        return std::string(name);
    const Platform::GOwnedString valid(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())));
    return valid.get();
}

// Every difference is looked at, so the time taken tells nothing of where the
// first wrong byte is.
bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

std::string SOCKSHandler::reply(uint8_t code) {
    return std::string{char(Version), char(code), 0, 1, 0, 0, 0, 0, 0, 0};
}

SOCKSHandler::Actions SOCKSHandler::receive(std::string_view bytes) {
    Actions actions;
    if (m_state == State::Connecting && readable() + bytes.size() > MaxEarlyBytes) {
        actions.close = true;
        return actions;
    }
    m_buffer.append(bytes);
    advance(actions);
    if (m_position > 0 && m_state != State::Connecting) {
        m_buffer.erase(0, m_position);
        m_position = 0;
    }
    return actions;
}

std::string SOCKSHandler::takeEarlyBytes() {
    std::string early = m_buffer.substr(m_position);
    m_buffer.clear();
    m_position = 0;
    return early;
}

void SOCKSHandler::advance(Actions& actions) {
    while (!actions.close && !actions.connect) {
        switch (m_state) {
        case State::Greeting: {
            if (readable() < 2)
                return;
            if (peek(0) != Version) {
                actions.close = true;
                return;
            }
            size_t count = peek(1);
            if (readable() < count + 2)
                return;
            bool offered = false;
            for (size_t i = 0; i < count; ++i)
                offered = offered || peek(2 + i) == MethodUserPassword;
            m_position += count + 2;
            if (!offered) {
                actions.write += std::string{char(Version), char(0xFF)};
                actions.close = true;
                return;
            }
            m_state = State::Auth;
            actions.write += std::string{char(Version), char(MethodUserPassword)};
            break;
        }
        case State::Auth: {
            if (readable() < 2)
                return;
            size_t userLength = peek(1);
            if (readable() < userLength + 3)
                return;
            size_t passwordLength = peek(userLength + 2);
            if (readable() < userLength + passwordLength + 3)
                return;
            std::string_view password(m_buffer.data() + m_position + userLength + 3, passwordLength);
            bool success = peek(0) == AuthVersion && sameSecret(password, m_password);
            m_position += userLength + passwordLength + 3;
            if (!success) {
                actions.write += std::string{char(AuthVersion), 1};
                actions.close = true;
                return;
            }
            m_state = State::Request;
            actions.write += std::string{char(AuthVersion), 0};
            break;
        }
        case State::Request: {
            if (readable() < 4)
                return;
            if (peek(0) != Version || peek(1) != CommandConnect) {
                actions.write += reply(CommandNotSupported);
                actions.close = true;
                return;
            }
            size_t addressLength;
            switch (peek(3)) {
            case 1:
                addressLength = 4;
                break;
            case 3:
                if (readable() < 5)
                    return;
                addressLength = size_t(peek(4)) + 1;
                break;
            case 4:
                addressLength = 16;
                break;
            default:
                actions.write += reply(AddressTypeNotSupported);
                actions.close = true;
                return;
            }
            if (readable() < 4 + addressLength + 2)
                return;
            std::string host;
            if (peek(3) == 1) {
                host = std::to_string(peek(4)) + "." + std::to_string(peek(5)) + "." +
                       std::to_string(peek(6)) + "." + std::to_string(peek(7));
            } else if (peek(3) == 3) {
                host = hostFromName(std::string_view(m_buffer.data() + m_position + 5, addressLength - 1));
            } else {
                for (size_t group = 0; group < 8; ++group) {
                    char text[8];
                    std::snprintf(text, sizeof text, "%x",
                                  (unsigned(peek(4 + 2 * group)) << 8) | peek(5 + 2 * group));
                    host += (group ? ":" : "") + std::string(text);
                }
            }
            uint16_t port = static_cast<uint16_t>((peek(4 + addressLength) << 8) | peek(5 + addressLength));
            SOCKSRoute route = m_route ? m_route(host) : SOCKSRoute::Refuse;
            if (route == SOCKSRoute::Refuse) {
                actions.write += reply(NotAllowed);
                actions.close = true;
                return;
            }
            m_position += 4 + addressLength + 2;
            m_state = State::Connecting;
            actions.connect = ConnectRequest{std::move(host), port, route};
            return;
        }
        case State::Connecting:
            return;
        }
    }
}

} // namespace Fenwix
