#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Support/MainLoop.h"
#include "Support/StandIn.h"
#include "companion/HubConnection.h"

// An agent of the stand-in's hub: a connection to "/view" that calls browsers.
namespace HubAgent {

inline std::unique_ptr<Companion::HubConnection> connect(const StandIn& standIn,
                                                         bool offerCompression = false) {
    std::string url = standIn.url("viewUrl");
    if (url.empty())
        url = standIn.url("url");
    auto at = url.rfind("/connect");
    if (at != std::string::npos)
        url.replace(at, 8, "/view");
    url += (url.find('?') == std::string::npos ? "?token=" : "&token=") + standIn.token();
    auto connection = TestSupport::syncWait(Companion::HubConnection::open(url, offerCompression));
    EXPECT_TRUE(connection.ok()) << connection.error().message;
    return connection.ok() ? std::move(connection).value() : nullptr;
}

// Sends one call to `browserID` as an agent of the given session, without waiting.
inline void send(Companion::HubConnection& agent, int64_t id, const std::string& browserID,
                 const std::string& method, Platform::Json::Value params, const std::string& session) {
    agent.send({{"type", "call"},
                {"id", id},
                {"browser", browserID},
                {"method", method},
                {"params", std::move(params)},
                {"agent", {{"kind", "claude"}, {"session", session}}}});
}

// The result of call `id`, every other frame skipped; null when the connection fails.
inline Platform::Task<Platform::Json::Value> awaitResult(Companion::HubConnection& agent, int64_t id) {
    while (true) {
        auto reply = co_await agent.receive();
        if (!reply.ok()) {
            ADD_FAILURE() << "agent connection failed: " << reply.error().message;
            co_return Platform::Json::Value();
        }
        if (reply->value("type", "") == "result" && reply->value("id", int64_t(-1)) == id)
            co_return *reply;
    }
}

inline Platform::Json::Value result(Companion::HubConnection& agent, int64_t id) {
    return TestSupport::syncWait(awaitResult(agent, id), std::chrono::seconds(30));
}

inline Platform::Json::Value call(Companion::HubConnection& agent, int64_t id, const std::string& browserID,
                                  const std::string& method, Platform::Json::Value params,
                                  const std::string& session) {
    send(agent, id, browserID, method, std::move(params), session);
    return result(agent, id);
}

} // namespace HubAgent
