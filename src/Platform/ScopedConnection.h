#pragma once

#include <sigc++/connection.h>

#include <utility>
#include <vector>

namespace Platform {

// A sigc++ connection broken when this object goes away or is given another
// one (sigc++ 3.4 has no scoped_connection). For observers that are not
// widgets, which gtkmm's trackable disconnects on its own.
class ScopedConnection {
  public:
    ScopedConnection() = default;
    ScopedConnection(sigc::connection connection) : m_connection(std::move(connection)) {}
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;
    ScopedConnection(ScopedConnection&& other) noexcept
        : m_connection(std::exchange(other.m_connection, {})) {}
    ScopedConnection& operator=(ScopedConnection&& other) noexcept {
        if (this != &other) {
            m_connection.disconnect();
            m_connection = std::exchange(other.m_connection, {});
        }
        return *this;
    }
    ~ScopedConnection() { m_connection.disconnect(); }

    void disconnect() { m_connection.disconnect(); }
    bool connected() const { return m_connection.connected(); }
    void block(bool blocked = true) { m_connection.block(blocked); }
    void unblock() { m_connection.unblock(); }

  private:
    sigc::connection m_connection;
};

// Connections that end together: with their owner, or at clear().
class ConnectionSet {
  public:
    ConnectionSet() = default;
    ConnectionSet(const ConnectionSet&) = delete;
    ConnectionSet& operator=(const ConnectionSet&) = delete;
    ~ConnectionSet() { clear(); }

    void add(sigc::connection connection) { m_connections.push_back(std::move(connection)); }
    void clear() {
        for (auto& connection : std::exchange(m_connections, {}))
            connection.disconnect();
    }
    bool empty() const { return m_connections.empty(); }

  private:
    std::vector<sigc::connection> m_connections;
};

} // namespace Platform
