#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <webkit/webkit.h>

#include "FenwixBrowserKit/Session/TabPipe.h"
#include "Platform/Json.h"
#include "Support/MainLoop.h"
#include "Support/WebViewFixture.h"
#include "TrellikClient/TrellikClient.h"

namespace Trellik {
inline void PrintTo(const JSONValue& value, std::ostream* os) {
    auto text = Platform::Json::dump(value.toJson());
    *os << (text ? *text : "(not JSON)");
}
} // namespace Trellik

namespace TestSupport {

// Runs one of a client's commands as the dispatcher runs it and waits for the answer.
inline Platform::Result<Trellik::JSONValue> callCommand(Trellik::TrellikClient& client, std::string method,
                                                        Trellik::JSONValue::Object params = {}) {
    return syncWait(client.execute(std::move(method), std::move(params)));
}

// The answer of a command that must succeed; a failure is reported and reads as null.
inline Trellik::JSONValue answerOf(Trellik::TrellikClient& client, const std::string& method,
                                   Trellik::JSONValue::Object params = {}) {
    auto answer = callCommand(client, method, std::move(params));
    EXPECT_TRUE(answer.ok()) << method << ": " << (answer.ok() ? "" : answer.error().message);
    return answer.ok() ? *answer : Trellik::JSONValue::null();
}

// The refusal text of a command that must fail.
inline std::string refusalOf(Trellik::TrellikClient& client, const std::string& method,
                             Trellik::JSONValue::Object params = {}) {
    auto answer = callCommand(client, method, std::move(params));
    EXPECT_FALSE(answer.ok()) << method;
    return answer.ok() ? std::string("(answered)") : answer.error().message;
}

// The hub's end of an in-memory transport: what the client sends is decoded
// into `frames` as it arrives.
class HubSide {
  public:
    HubSide() : m_pipe(std::make_shared<Fenwix::TabPipe>()), m_state(std::make_shared<State>()) {
        Platform::spawn(readLoop(m_pipe, m_state));
    }
    ~HubSide() {
        m_pipe->end();
        runUntil([&] { return m_state->ended; }, 5s, "the hub's reader to end");
    }
    HubSide(const HubSide&) = delete;
    HubSide& operator=(const HubSide&) = delete;

    std::shared_ptr<Fenwix::TabPipe> transport() const { return m_pipe; }
    void send(const Trellik::Frame& frame) { m_pipe->writeToClient(*Trellik::FrameCoder::encode(frame)); }
    void sendText(std::string text) { m_pipe->writeToClient(std::move(text)); }

    const std::vector<Trellik::Frame>& frames() const { return m_state->frames; }
    bool hasEnded() const { return m_pipe->hasEnded(); }

    // Waits for the first frame of `type` from `from` on (an index into frames()).
    const Trellik::Frame* waitFor(const std::string& type, size_t from = 0) {
        const Trellik::Frame* found = nullptr;
        runUntil([&] { return (found = find(type, from)) != nullptr; }, 10s, "a \"" + type + "\" frame");
        return found;
    }
    const Trellik::Frame* find(const std::string& type, size_t from = 0) const {
        for (size_t i = from; i < m_state->frames.size(); ++i)
            if (m_state->frames[i].type == type)
                return &m_state->frames[i];
        return nullptr;
    }
    // The "result" frame that answers `id`.
    const Trellik::Frame* waitForResult(const Trellik::CallID& id) {
        const Trellik::Frame* found = nullptr;
        runUntil(
            [&] {
                for (const auto& frame : m_state->frames)
                    if (frame.type == "result" && frame.id && *frame.id == id)
                        return (found = &frame) != nullptr;
                return false;
            },
            10s, "the result of a call");
        return found;
    }

  private:
    struct State {
        std::vector<Trellik::Frame> frames;
        bool ended = false;
    };
    static Platform::Task<void> readLoop(std::shared_ptr<Fenwix::TabPipe> pipe,
                                         std::shared_ptr<State> state) {
        for (;;) {
            auto text = co_await pipe->readFromClient();
            if (!text)
                break;
            auto frame = Trellik::FrameCoder::decode(*text);
            if (frame)
                state->frames.push_back(std::move(*frame));
            else
                ADD_FAILURE() << "the client sent a frame that does not decode: " << *text;
        }
        state->ended = true;
    }

    std::shared_ptr<Fenwix::TabPipe> m_pipe;
    std::shared_ptr<State> m_state;
};

// A serving loop started in the background; `result` is set when it ends.
struct ServingLoop {
    std::shared_ptr<std::optional<Platform::Result<void>>> result =
        std::make_shared<std::optional<Platform::Result<void>>>();

    static ServingLoop start(Trellik::TrellikClient& client,
                             std::shared_ptr<Trellik::TrellikTransport> transport) {
        ServingLoop loop;
        Platform::spawn(serve(client.run(std::move(transport)), loop.result));
        return loop;
    }
    bool hasEnded() const { return result->has_value(); }
    bool waitForEnd() {
        return runUntil([&] { return hasEnded(); }, 10s, "the serving loop to end");
    }

  private:
    static Platform::Task<void> serve(Platform::Task<Platform::Result<void>> run,
                                      std::shared_ptr<std::optional<Platform::Result<void>>> out) {
        auto result = co_await run;
        out->emplace(std::move(result));
    }
};

// Everything a stream has delivered so far, kept for looking at.
class EventLog {
  public:
    explicit EventLog(std::unique_ptr<Trellik::EventStream> stream) : m_stream(std::move(stream)) {}

    const std::vector<Trellik::TrellikClient::Event>& all() {
        while (auto event = m_stream->poll())
            m_events.push_back(std::move(*event));
        return m_events;
    }
    template <typename T> std::vector<T> of() {
        std::vector<T> found;
        for (const auto& event : all())
            if (auto* e = std::get_if<T>(&event))
                found.push_back(*e);
        return found;
    }
    // Waits until an event of type T satisfies `match`.
    template <typename T, typename Match> std::optional<T> waitFor(Match match, const std::string& what) {
        std::optional<T> found;
        runUntil(
            [&] {
                for (const auto& event : all())
                    if (auto* e = std::get_if<T>(&event); e && match(*e))
                        return (found = *e).has_value();
                return false;
            },
            10s, what);
        return found;
    }
    Trellik::EventStream& stream() { return *m_stream; }

  private:
    std::unique_ptr<Trellik::EventStream> m_stream;
    std::vector<Trellik::TrellikClient::Event> m_events;
};

inline Trellik::BrowserIdentity testIdentity() {
    Trellik::BrowserIdentity identity;
    identity.name = "Test Browser";
    identity.device = "mac";
    identity.platform = "Linux";
    identity.engine = "webkit";
    identity.app = "fenwix-browser";
    identity.viewport = Trellik::Viewport{1, 2};
    return identity;
}

} // namespace TestSupport
