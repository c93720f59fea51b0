#include "Support/PrivateAvahi.h"

#include <cstdlib>
#include <fstream>

namespace TestSupport {

PrivateAvahi& PrivateAvahi::shared() {
    static PrivateAvahi avahi;
    return avahi;
}

PrivateAvahi::PrivateAvahi() {
    const auto config = m_bus.folder() / "avahi-daemon.conf";
    std::ofstream(config) << "[server]\n"
                             "use-ipv4=yes\n"
                             "use-ipv6=no\n"
                             "allow-interfaces=lo\n"
                             "ratelimit-interval-usec=1000000\n"
                             "ratelimit-burst=1000\n"
                             "[wide-area]\n"
                             "enable-wide-area=no\n"
                             "[publish]\n"
                             "publish-hinfo=no\n"
                             "publish-workstation=no\n";
    // A fresh network namespace has only "lo", down; a fresh mount of /run
    // keeps the daemon's pid file apart from any other daemon's.
    const std::string script = "ip link set lo up && mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && "
                               "exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f '" +
                               config.string() + "'";
    try {
        m_daemon = std::make_unique<ChildProcess>(
            std::vector<std::string>{"unshare", "--net", "--mount", "sh", "-c", script},
            std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + m_bus.address()},
            GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    } catch (const std::exception& e) {
        m_reason = e.what();
        return;
    }
    if (!m_bus.waitForName("org.freedesktop.Avahi")) {
        m_reason = "avahi-daemon did not come up in a private network namespace (unshare needs CAP_SYS_ADMIN)";
        return;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address().c_str(), 1);
    m_ok = true;
}

} // namespace TestSupport
