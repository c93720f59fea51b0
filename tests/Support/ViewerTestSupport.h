#pragma once

// A transport whose far end is the test (the hub's side), and small helpers
// that start viewer tasks and keep what they produce.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Task.h"
#include "TrellikProtocol/Frame.h"
#include "TrellikViewer/TrellikViewer.h"

namespace ViewerTest {

using Platform::Error;
using Platform::Result;
using Platform::Task;
using Trellik::TrellikViewer;

// The hub's end: what the viewer sends is kept in `sent`; what the test
// pushes is what the viewer receives. Sends may be held open and failed.
class FakeTransport final : public Trellik::TrellikTransport {
  public:
    Task<Result<void>> send(std::string text) override {
        sent.push_back(std::move(text));
        if (holdSends) {
            Platform::Completion<bool> release;
            held.push_back(release);
            (void)co_await release.wait();
        }
        if (sendError)
            co_return *sendError;
        co_return Result<void>();
    }
    Task<Result<std::string>> receive() override { co_return co_await m_incoming.next(); }
    void close() override {
        ++closeCalls;
        m_incoming.close(Platform::errorOf(Trellik::TransportError::Closed));
    }

    void push(const Trellik::Frame& frame) { m_incoming.push(Trellik::FrameCoder::encode(frame).value()); }
    void pushText(std::string text) { m_incoming.push(std::move(text)); }
    // The hub's socket ends with `error`.
    void fail(Error error) { m_incoming.close(std::move(error)); }
    void releaseSends() {
        auto waiting = std::exchange(held, {});
        for (auto& w : waiting)
            w.resolve(true);
    }
    std::vector<Trellik::Frame> sentFrames() const {
        std::vector<Trellik::Frame> frames;
        for (const auto& text : sent)
            frames.push_back(Trellik::FrameCoder::decode(text).value());
        return frames;
    }

    std::vector<std::string> sent;
    bool holdSends = false;
    std::optional<Error> sendError;
    std::vector<Platform::Completion<bool>> held;
    int closeCalls = 0;

  private:
    Platform::Channel<std::string> m_incoming;
};

// Where a started task leaves its value.
template <typename T> using Slot = std::shared_ptr<std::optional<T>>;

template <typename T> Task<void> fill(Task<T> task, Slot<T> slot) {
    slot->emplace(co_await task);
}
// Starts `task` now and returns where its value will appear.
template <typename T> Slot<T> start(Task<T> task) {
    auto slot = std::make_shared<std::optional<T>>();
    Platform::spawn(fill(std::move(task), slot));
    return slot;
}

// Everything one subscriber stream gives, until it ends.
struct Collected {
    std::vector<TrellikViewer::Event> events;
    std::optional<Error> end;
};

inline Task<void> collectInto(std::shared_ptr<TrellikViewer::EventStream> stream,
                              std::shared_ptr<Collected> out) {
    while (true) {
        auto event = co_await stream->next();
        if (!event) {
            out->end = event.takeError();
            co_return;
        }
        out->events.push_back(std::move(event).value());
    }
}

inline std::shared_ptr<Collected> collect(std::shared_ptr<TrellikViewer::EventStream> stream) {
    auto out = std::make_shared<Collected>();
    Platform::spawn(collectInto(std::move(stream), out));
    return out;
}

// One line per event, for comparing whole sequences.
inline std::string describe(const TrellikViewer::Event& event) {
    struct Describer {
        std::string operator()(const TrellikViewer::BrowsersEvent& e) const {
            std::string out = "browsers [";
            for (size_t i = 0; i < e.browsers.size(); ++i)
                out += (i ? "," : "") + e.browsers[i].id;
            return out + "]";
        }
        std::string operator()(const TrellikViewer::PageEvent& e) const {
            return "page " + e.browser + " '" + e.url + "' '" + e.title + "' " +
                   (e.loading ? "loading" : "idle");
        }
        std::string operator()(const TrellikViewer::ConsoleEvent& e) const {
            return "console " + e.browser + " " + e.level + " '" + e.text + "'";
        }
        std::string operator()(const TrellikViewer::ViewportEvent& e) const {
            return "viewport " + e.browser + " " + std::to_string(e.viewport.width) + "x" +
                   std::to_string(e.viewport.height);
        }
        std::string operator()(const TrellikViewer::NetworkEvent& e) const {
            return "network " + e.browser + " " + e.request.id + " " + e.request.url;
        }
        std::string operator()(const TrellikViewer::FrameEvent& e) const {
            return "frame " + e.browser + " #" + std::to_string(e.frame.frameId) + " " +
                   std::to_string(e.frame.jpeg.size()) + " bytes " + std::to_string(e.frame.metadata.width) +
                   "x" + std::to_string(e.frame.metadata.height);
        }
        std::string operator()(const TrellikViewer::DisconnectedEvent& e) const {
            return "disconnected " + e.message.value_or("(none)");
        }
    };
    return std::visit(Describer{}, event);
}

inline std::vector<std::string> describe(const std::vector<TrellikViewer::Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back(describe(e));
    return out;
}

} // namespace ViewerTest
