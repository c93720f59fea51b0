#pragma once

// The one mechanism for asynchronous work. A `Task<T>` is a lazily started
// C++20 coroutine. Everything a task awaits (GIO calls, timers, worker jobs,
// completions) resumes it on the GLib main context of the thread that
// suspended it, so model code after a `co_await` runs where it ran before.
//
// Ownership: a task is either awaited by another task or started with
// `spawn()`, which lets it free itself when it finishes. Across a suspension a
// task holds its model weakly (a `std::weak_ptr` or a `Lifetime` token),
// never as a raw `this`.

#include <gio/gio.h>

#include <chrono>
#include <coroutine>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "Platform/Error.h"
#include "Platform/GLibPtr.h"
#include "Platform/MainContext.h"

namespace Platform {

template <typename T = void> class Task;

namespace detail {

struct PromiseBase {
    std::coroutine_handle<> continuation;
    bool detached = false;

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <typename P> std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            auto& promise = h.promise();
            if (promise.continuation)
                return promise.continuation;
            if (promise.detached)
                h.destroy();
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };

    std::suspend_always initial_suspend() noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    // Our code does not throw across tasks; an escaped exception is a bug.
    void unhandled_exception() noexcept { std::terminate(); }
};

template <typename T> struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object();
    template <typename U> void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
};

template <> struct Promise<void> : PromiseBase {
    Task<void> get_return_object();
    void return_void() {}
};

} // namespace detail

template <typename T> class [[nodiscard]] Task {
  public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : m_handle(h) {}
    Task(Task&& o) noexcept : m_handle(std::exchange(o.m_handle, {})) {}
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            destroy();
            m_handle = std::exchange(o.m_handle, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { destroy(); }

    bool await_ready() const noexcept { return !m_handle || m_handle.done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        m_handle.promise().continuation = awaiting;
        return m_handle;
    }
    T await_resume() {
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_handle.promise().value);
    }

    // Starts the task and lets it free itself when it finishes.
    void spawn() && {
        auto h = std::exchange(m_handle, {});
        h.promise().detached = true;
        h.resume();
    }

    // For tests and the top level: whether it has run to the end, and its value.
    bool isDone() const { return m_handle && m_handle.done(); }
    void start() {
        if (m_handle && !m_handle.done())
            m_handle.resume();
    }
    T takeResult() requires(!std::is_void_v<T>) { return std::move(*m_handle.promise().value); }

  private:
    void destroy() {
        if (auto h = std::exchange(m_handle, {}))
            h.destroy();
    }
    Handle m_handle;
};

namespace detail {
template <typename T> Task<T> Promise<T>::get_return_object() {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
} // namespace detail

// Starts a task without waiting for it.
template <typename T> void spawn(Task<T>&& task) {
    std::move(task).spawn();
}

// A cancellation signal shared by everyone who holds a copy; wired to a
// GCancellable so that GIO and libsoup calls stop with it.
class CancellationToken {
  public:
    CancellationToken() : m_cancellable(adoptGRef(g_cancellable_new())) {}
    void cancel() const { g_cancellable_cancel(m_cancellable.get()); }
    bool isCancelled() const { return g_cancellable_is_cancelled(m_cancellable.get()); }
    GCancellable* cancellable() const { return m_cancellable.get(); }

  private:
    GRef<GCancellable> m_cancellable;
};

// A flag that a model owns and tasks hold weakly: a task that resumes after
// the model went away sees `expired()` and stops without touching it.
class Lifetime {
  public:
    Lifetime() : m_token(std::make_shared<char>(0)) {}
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;
    std::weak_ptr<char> watch() const { return m_token; }

  private:
    std::shared_ptr<char> m_token;
};

// Waits for a duration on the thread-default main context. Resumes with true
// when the time passed and false when `token` was cancelled first.
class SleepAwaiter {
  public:
    SleepAwaiter(std::chrono::milliseconds duration, std::optional<CancellationToken> token)
        : m_duration(duration), m_token(std::move(token)) {}
    bool await_ready() const { return m_token && m_token->isCancelled(); }
    void await_suspend(std::coroutine_handle<> h);
    bool await_resume() {
        if (m_token && m_token->isCancelled())
            return false;
        return m_completed;
    }

  private:
    static gboolean onTimeout(gpointer self);
    static void onCancelled(GCancellable*, gpointer self);
    static gboolean onCancelledIdle(gpointer self);
    void finish(bool completed);

    std::chrono::milliseconds m_duration;
    std::optional<CancellationToken> m_token;
    std::coroutine_handle<> m_handle;
    GRef<GSource> m_timer;
    GRef<GSource> m_idle;
    gulong m_cancelHandler = 0;
    bool m_completed = false;
    bool m_finished = false;
};

inline SleepAwaiter sleepFor(std::chrono::milliseconds duration,
                             std::optional<CancellationToken> token = std::nullopt) {
    return SleepAwaiter(duration, std::move(token));
}

// Awaits one GIO-style asynchronous call. `start` receives the callback and its
// user data and starts the call; the task resumes with the GAsyncResult that the
// caller then hands to the matching _finish function.
template <typename Start> class GAsyncAwaiter {
  public:
    explicit GAsyncAwaiter(Start start) : m_start(std::move(start)) {}
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        m_handle = h;
        m_start(&GAsyncAwaiter::onReady, this);
    }
    GRef<GAsyncResult> await_resume() { return std::move(m_result); }

  private:
    static void onReady(GObject*, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<GAsyncAwaiter*>(data);
        self->m_result = retainGRef(result);
        self->m_handle.resume();
    }
    Start m_start;
    std::coroutine_handle<> m_handle;
    GRef<GAsyncResult> m_result;
};

template <typename Start> GAsyncAwaiter<Start> gioAsync(Start start) {
    return GAsyncAwaiter<Start>(std::move(start));
}

namespace detail {
void runOnWorkerPool(std::function<void()> job);
}

// Runs blocking work on a worker thread and resumes on the context that awaited it.
template <typename F> class WorkerAwaiter {
  public:
    using R = std::invoke_result_t<F>;
    explicit WorkerAwaiter(F f) : m_fn(std::move(f)) {}
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        GMainContext* context = g_main_context_get_thread_default();
        auto target = retainGRef(context ? context : g_main_context_default());
        detail::runOnWorkerPool([this, h, target]() {
            if constexpr (std::is_void_v<R>)
                m_fn();
            else
                m_result.emplace(m_fn());
            postTo(target.get(), [h]() { h.resume(); });
        });
    }
    R await_resume() {
        if constexpr (!std::is_void_v<R>)
            return std::move(*m_result);
    }

  private:
    F m_fn;
    std::conditional_t<std::is_void_v<R>, char, std::optional<R>> m_result;
};

template <typename F> WorkerAwaiter<F> runOnWorker(F f) {
    return WorkerAwaiter<F>(std::move(f));
}

// A one-shot result that some other code supplies later: the single waiter
// resumes on its own context with the value or the error. Dropping the last
// copy unresolved fails the waiter with a cancellation, so nobody waits forever.
template <typename T> class Completion {
    struct State {
        std::optional<Result<T>> result;
        std::coroutine_handle<> waiter;
        GRef<GMainContext> context;
        void settle(Result<T> r) {
            if (result)
                return;
            result.emplace(std::move(r));
            if (auto h = std::exchange(waiter, {}))
                postTo(context.get(), [h]() { h.resume(); });
        }
    };
    struct Owner {
        std::shared_ptr<State> state = std::make_shared<State>();
        ~Owner() { state->settle(errorOf(CancelError::Cancelled)); }
    };

  public:
    Completion() : m_owner(std::make_shared<Owner>()) {}

    void resolve(T value) const { m_owner->state->settle(Result<T>(std::move(value))); }
    void fail(Error error) const { m_owner->state->settle(Result<T>(std::move(error))); }
    bool isSettled() const { return m_owner->state->result.has_value(); }

    class Awaiter {
      public:
        explicit Awaiter(std::shared_ptr<State> s) : m_state(std::move(s)) {}
        bool await_ready() const { return m_state->result.has_value(); }
        void await_suspend(std::coroutine_handle<> h) {
            GMainContext* context = g_main_context_get_thread_default();
            m_state->context = retainGRef(context ? context : g_main_context_default());
            m_state->waiter = h;
        }
        Result<T> await_resume() { return std::move(*m_state->result); }

      private:
        std::shared_ptr<State> m_state;
    };
    // The waiter keeps only the state, not the owner, so it does not keep the
    // completion alive by waiting on it.
    Awaiter wait() const { return Awaiter(m_owner->state); }

  private:
    std::shared_ptr<Owner> m_owner;
};

// A queue with one consumer that awaits items. `close()` ends it with an error
// that every later `next()` returns once the queued items are taken.
template <typename T> class Channel {
  public:
    void push(T item) {
        if (m_closed)
            return;
        m_items.push_back(std::move(item));
        wake();
    }
    void close(Error error) {
        if (m_closed)
            return;
        m_closed = std::move(error);
        wake();
    }
    bool isClosed() const { return m_closed.has_value(); }
    size_t pending() const { return m_items.size(); }
    // Drops the waiting items that `test` picks; the others keep their order.
    // Gives how many were dropped.
    template <typename Test> size_t removeIf(Test test) { return std::erase_if(m_items, test); }

    class Awaiter {
      public:
        explicit Awaiter(Channel& c) : m_channel(c) {}
        bool await_ready() const { return !m_channel.m_items.empty() || m_channel.m_closed; }
        void await_suspend(std::coroutine_handle<> h) {
            GMainContext* context = g_main_context_get_thread_default();
            m_channel.m_context = retainGRef(context ? context : g_main_context_default());
            m_channel.m_waiter = h;
        }
        Result<T> await_resume() {
            if (!m_channel.m_items.empty()) {
                T item = std::move(m_channel.m_items.front());
                m_channel.m_items.pop_front();
                return item;
            }
            return *m_channel.m_closed;
        }

      private:
        Channel& m_channel;
    };
    Awaiter next() { return Awaiter(*this); }

  private:
    void wake() {
        if (auto h = std::exchange(m_waiter, {}))
            postTo(m_context.get(), [h]() { h.resume(); });
    }
    std::deque<T> m_items;
    std::optional<Error> m_closed;
    std::coroutine_handle<> m_waiter;
    GRef<GMainContext> m_context;
};

} // namespace Platform
