#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/GLibPtr.h"

namespace TestSupport {

// An HTTP proxy on loopback that tunnels every CONNECT to one loopback port,
// whatever host the client names: the way a Mac's link reaches its dev sites.
class TunnelProxy {
  public:
    explicit TunnelProxy(uint16_t target) : m_target(target) {
        m_service = Platform::adoptGRef(g_threaded_socket_service_new(8));
        m_port = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(m_service.get()), nullptr, nullptr);
        g_signal_connect(m_service.get(), "run", G_CALLBACK(onRun), this);
        g_socket_service_start(m_service.get());
    }
    ~TunnelProxy() {
        g_socket_service_stop(m_service.get());
        g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::vector<std::string> hosts() const {
        std::lock_guard lock(m_mutex);
        return m_hosts;
    }
    // Closes tunnels asked for this "host:port" at once, as a host that is not there.
    void refuse(std::string hostAndPort) {
        std::lock_guard lock(m_mutex);
        m_refused.insert(std::move(hostAndPort));
    }

  private:
    static gboolean onRun(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
        auto* self = static_cast<TunnelProxy*>(data);
        GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos &&
               g_input_stream_read(in, &c, 1, nullptr, nullptr) == 1)
            head += c;
        if (!head.starts_with("CONNECT "))
            return FALSE;
        {
            std::lock_guard lock(self->m_mutex);
            std::string host = head.substr(8, head.find(' ', 8) - 8);
            self->m_hosts.push_back(host);
            if (self->m_refused.contains(host))
                return FALSE;
        }
        GSocketClient* client = g_socket_client_new();
        GSocketConnection* upstream =
            g_socket_client_connect_to_host(client, "127.0.0.1", self->m_target, nullptr, nullptr);
        g_object_unref(client);
        if (!upstream)
            return FALSE;
        const char* ok = "HTTP/1.1 200 Connection established\r\n\r\n";
        g_output_stream_write_all(out, ok, strlen(ok), nullptr, nullptr, nullptr);
        std::thread back([&] { relay(G_IO_STREAM(upstream), G_IO_STREAM(connection)); });
        relay(G_IO_STREAM(connection), G_IO_STREAM(upstream));
        g_io_stream_close(G_IO_STREAM(upstream), nullptr, nullptr);
        back.join();
        g_object_unref(upstream);
        return FALSE;
    }
    static void relay(GIOStream* from, GIOStream* to) {
        char buffer[16384];
        gssize n;
        while ((n = g_input_stream_read(g_io_stream_get_input_stream(from), buffer, sizeof buffer, nullptr,
                                        nullptr)) > 0)
            if (!g_output_stream_write_all(g_io_stream_get_output_stream(to), buffer, size_t(n), nullptr,
                                           nullptr, nullptr))
                break;
        g_io_stream_close(to, nullptr, nullptr);
    }

    uint16_t m_target;
    uint16_t m_port = 0;
    Platform::GRef<GSocketService> m_service;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_hosts;
    std::set<std::string> m_refused;
};

} // namespace TestSupport
