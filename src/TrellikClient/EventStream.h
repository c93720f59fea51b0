#pragma once

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "Platform/GLibPtr.h"
#include "TrellikClient/TrellikClientEvent.h"

namespace Trellik {

namespace detail {

// The queue behind one subscription. Holds at most `capacity` events: a
// host that stops reading loses the oldest ones, never the newest, and the
// client's memory stays bounded.
struct EventQueue {
    explicit EventQueue(size_t capacity) : capacity(capacity) {}
    void push(const ClientEvent::Any& event);
    void close();

    size_t capacity;
    std::deque<ClientEvent::Any> events;
    uint64_t dropped = 0;
    bool closed = false;
    std::coroutine_handle<> waiter;
    Platform::GRef<GMainContext> context;
};

// The client's open subscriptions; streams hold it weakly to leave it.
struct EventRegistry {
    uint64_t nextID = 0;
    std::map<uint64_t, std::shared_ptr<EventQueue>> queues;
};

} // namespace detail

// One subscription to a client's events, from `TrellikClient::events()`.
// Every event emitted while it is open is queued for it; destroying it ends
// the subscription. When the client goes away the stream ends: `next()`
// gives nothing once the queued events are read.
class EventStream {
  public:
    static constexpr size_t DefaultCapacity = 4096;

    EventStream(std::weak_ptr<detail::EventRegistry> registry, uint64_t id,
                std::shared_ptr<detail::EventQueue> queue)
        : m_registry(std::move(registry)), m_id(id), m_queue(std::move(queue)) {}
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    class Awaiter {
      public:
        explicit Awaiter(std::shared_ptr<detail::EventQueue> queue) : m_queue(std::move(queue)) {}
        bool await_ready() const { return !m_queue->events.empty() || m_queue->closed; }
        void await_suspend(std::coroutine_handle<> handle);
        std::optional<ClientEvent::Any> await_resume();

      private:
        std::shared_ptr<detail::EventQueue> m_queue;
    };
    // The next event, waiting for one; nothing once the client is gone.
    Awaiter next() { return Awaiter(m_queue); }
    // The next queued event without waiting.
    std::optional<ClientEvent::Any> poll();

    size_t pending() const { return m_queue->events.size(); }
    // How many events were dropped because the queue was full.
    uint64_t dropped() const { return m_queue->dropped; }
    bool hasEnded() const { return m_queue->closed && m_queue->events.empty(); }

  private:
    std::weak_ptr<detail::EventRegistry> m_registry;
    uint64_t m_id;
    std::shared_ptr<detail::EventQueue> m_queue;
};

} // namespace Trellik
