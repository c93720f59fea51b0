#pragma once

#include <memory>
#include <string>

#include "Support/PrivateBus.h"

namespace TestSupport {

// An Avahi daemon of the test's own, for Bonjour tests: it runs in a network
// namespace of its own whose only interface is the loopback, so no multicast
// can leave it, with its pid file in a private mount and its D-Bus name on a
// private system bus. DBUS_SYSTEM_BUS_ADDRESS of this process points at that
// bus, so Avahi clients of the test reach this daemon. libdbus keeps the
// first system bus it opens, so there is one daemon per test process:
// shared() starts it on first use. Needs the rights to make namespaces (root
// in the test container).
class PrivateAvahi {
public:
    static PrivateAvahi& shared();
    // False (with the reason) when the daemon could not be started here.
    bool ok() const { return m_ok; }
    const std::string& reason() const { return m_reason; }

private:
    PrivateBus m_bus{PrivateBus::Type::System};
    PrivateAvahi();
    std::unique_ptr<ChildProcess> m_daemon;
    bool m_ok = false;
    std::string m_reason;
};

} // namespace TestSupport
