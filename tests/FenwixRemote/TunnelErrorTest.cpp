#include <gtest/gtest.h>

#include <cerrno>

#include "FenwixRemote/TunnelConnect.h"

using namespace Fenwix;

namespace {

ConnectFailure failure(const char* address, int number, bool timedOut = false) {
    return ConnectFailure{address, number, number ? strerror(number) : "timed out", timedOut};
}

TEST(TunnelError, DescribesEachKindOfConnectionFailure) {
    const std::string refused =
        "studio.local on port 22 refused the connection. Turn on Remote Login on that Mac "
        "(System Settings ▸ General ▸ Sharing).";
    const std::string noRoute =
        "Couldn't reach studio.local on port 22: no route there. Make sure this Mac is on "
        "that Mac's network (or Tailscale).";
    const std::string noAnswer = "studio.local on port 22 didn't answer. Is the Mac on this network, and "
                                 "awake? Its address may have changed.";
    const std::string overall =
        "studio.local didn't answer on port 22 within 10 seconds. Is it on this network, and awake?";
    struct Case {
        const char* name;
        ConnectError error;
        std::string message;
    };
    const Case cases[] = {
        {"lookup failed",
         {"studio.local", 22, "Name or service not known", {}},
         "Couldn't find studio.local on this "
         "network. Check the Mac's name, or "
         "use its address."},
        {"refused beats a time-out",
         {"studio.local",
          22,
          {},
          {failure("[fe80::1]:22", 0, true), failure("10.0.0.5:22", ECONNREFUSED)},
          true},
         refused},
        {"no route and refused",
         {"studio.local", 22, {}, {failure("a", EHOSTUNREACH), failure("b", ECONNREFUSED)}},
         refused},
        {"host unreachable", {"studio.local", 22, {}, {failure("10.0.0.5:22", EHOSTUNREACH)}}, noRoute},
        {"network unreachable", {"studio.local", 22, {}, {failure("10.0.0.5:22", ENETUNREACH)}}, noRoute},
        {"other failures listed",
         {"studio.local", 22, {}, {failure("10.0.0.5:22", EACCES), failure("[::1]:22", EADDRNOTAVAIL)}},
         "Couldn't connect to studio.local on port 22 (10.0.0.5:22: Permission denied; [::1]:22: Cannot "
         "assign "
         "requested address)."},
        {"nothing at all", {"studio.local", 22, {}, {}}, "Couldn't connect to studio.local on port 22."},
        {"a system time-out", {"studio.local", 22, {}, {failure("10.0.0.5:22", ETIMEDOUT)}}, noAnswer},
        {"the whole attempt ran out",
         {"studio.local", 22, {}, {failure("10.0.0.5:22", 0, true)}, true},
         overall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(connectFailureMessage(c.error), c.message);
    }
}

} // namespace
