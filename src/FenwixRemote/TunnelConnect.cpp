#include "FenwixRemote/TunnelConnect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace Fenwix {

namespace {

std::string addressText(const sockaddr* address) {
    char host[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
    }
    auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
}

bool hasErrorNumber(const ConnectError& error, int number) {
    for (const auto& failure : error.failures)
        if (failure.errorNumber == number)
            return true;
    return false;
}

} // namespace

std::string describe(const ConnectError& error) {
    std::string target = error.host + " on port " + std::to_string(error.port);
    if (error.failures.empty() && error.lookupError)
        return "Couldn't find " + error.host + " on this network. Check the Mac's name, or use its address.";
    if (hasErrorNumber(error, ECONNREFUSED))
        return target +
               " refused the connection. Turn on Remote Login on that Mac (System Settings ▸ General ▸ "
               "Sharing).";
    if (hasErrorNumber(error, EHOSTUNREACH) || hasErrorNumber(error, ENETUNREACH))
        return "Couldn't reach " + target +
               ": no route there. Make sure this Mac is on that Mac's network (or "
               "Tailscale).";
    bool anyTimeout = hasErrorNumber(error, ETIMEDOUT);
    for (const auto& failure : error.failures)
        anyTimeout = anyTimeout || failure.timedOut;
    if (!anyTimeout) {
        std::string message = "Couldn't connect to " + target;
        if (error.failures.empty())
            return message + ".";
        message += " (";
        for (size_t i = 0; i < error.failures.size(); ++i) {
            if (i)
                message += "; ";
            message += error.failures[i].address + ": " + error.failures[i].errorText;
        }
        return message + ").";
    }
    return target + " didn't answer. Is the Mac on this network, and awake? Its address may have changed.";
}

std::string connectFailureMessage(const ConnectError& error) {
    bool decisive = hasErrorNumber(error, ECONNREFUSED) || hasErrorNumber(error, EHOSTUNREACH) ||
                    hasErrorNumber(error, ENETUNREACH);
    if (error.timedOut && !decisive)
        return error.host + " didn't answer on port " + std::to_string(error.port) + " within " +
               std::to_string(ConnectTimeLimitSeconds) + " seconds. Is it on this network, and awake?";
    return describe(error);
}

int connectTCP(const std::string& host, int port, int timeLimitMs, ConnectError& error) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeLimitMs);
    error.host = host;
    error.port = port;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error.lookupError = gai_strerror(rc);
        return -1;
    }

    int connected = -1;
    for (addrinfo* ai = found; ai && connected < 0; ai = ai->ai_next) {
        auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (remaining <= 0) {
            error.timedOut = true;
            break;
        }
        ConnectFailure failure{addressText(ai->ai_addr)};
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            failure.errorNumber = errno;
            failure.errorText = strerror(errno);
            error.failures.push_back(failure);
            continue;
        }
        int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
        int result = rc == 0 ? 0 : errno;
        if (result == EINPROGRESS) {
            pollfd waiter{fd, POLLOUT, 0};
            int ready;
            do
                ready = poll(&waiter, 1, static_cast<int>(remaining));
            while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                result = ETIMEDOUT;
                failure.timedOut = true;
                error.timedOut = Clock::now() >= deadline;
            } else {
                socklen_t length = sizeof result;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length);
            }
        }
        if (result == 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            connected = fd;
            break;
        }
        close(fd);
        failure.errorNumber = failure.timedOut ? 0 : result;
        failure.errorText = strerror(result);
        error.failures.push_back(failure);
    }
    freeaddrinfo(found);
    return connected;
}

} // namespace Fenwix
