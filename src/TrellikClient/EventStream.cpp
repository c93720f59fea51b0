#include "TrellikClient/EventStream.h"

#include <utility>

#include "Platform/MainContext.h"

namespace Trellik {

namespace detail {

void EventQueue::push(const ClientEvent::Any& event) {
    if (closed)
        return;
    if (events.size() >= capacity) {
        events.pop_front();
        ++dropped;
    }
    events.push_back(event);
    if (auto handle = std::exchange(waiter, {}))
        Platform::postTo(context.get(), [handle] { handle.resume(); });
}

void EventQueue::close() {
    if (closed)
        return;
    closed = true;
    if (auto handle = std::exchange(waiter, {}))
        Platform::postTo(context.get(), [handle] { handle.resume(); });
}

} // namespace detail

EventStream::~EventStream() {
    if (auto registry = m_registry.lock())
        registry->queues.erase(m_id);
    // A reader still suspended on this stream must not wait forever.
    m_queue->close();
}

void EventStream::Awaiter::await_suspend(std::coroutine_handle<> handle) {
    GMainContext* context = g_main_context_get_thread_default();
    m_queue->context = Platform::retainGRef(context ? context : g_main_context_default());
    m_queue->waiter = handle;
}

std::optional<ClientEvent::Any> EventStream::Awaiter::await_resume() {
    if (m_queue->events.empty())
        return std::nullopt;
    auto event = std::move(m_queue->events.front());
    m_queue->events.pop_front();
    return event;
}

std::optional<ClientEvent::Any> EventStream::poll() {
    if (m_queue->events.empty())
        return std::nullopt;
    auto event = std::move(m_queue->events.front());
    m_queue->events.pop_front();
    return event;
}

} // namespace Trellik
