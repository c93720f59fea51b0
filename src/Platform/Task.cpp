#include "Platform/Task.h"

namespace Platform {

void SleepAwaiter::await_suspend(std::coroutine_handle<> h) {
    m_handle = h;
    GMainContext* context = g_main_context_get_thread_default();
    if (!context)
        context = g_main_context_default();
    auto interval = m_duration.count() < 0 ? 0 : m_duration.count();
    m_timer = adoptGRef(g_timeout_source_new(static_cast<guint>(interval)));
    g_source_set_callback(m_timer.get(), &SleepAwaiter::onTimeout, this, nullptr);
    g_source_attach(m_timer.get(), context);
    if (m_token)
        m_cancelHandler = g_cancellable_connect(m_token->cancellable(),
                                                G_CALLBACK(&SleepAwaiter::onCancelled), this, nullptr);
}

gboolean SleepAwaiter::onTimeout(gpointer data) {
    static_cast<SleepAwaiter*>(data)->finish(true);
    return G_SOURCE_REMOVE;
}

// "cancelled" may fire on whatever thread cancels, and g_cancellable_connect
// may call it synchronously inside await_suspend: resume from an idle source
// on the sleeper's own context instead.
void SleepAwaiter::onCancelled(GCancellable*, gpointer data) {
    auto* self = static_cast<SleepAwaiter*>(data);
    GMainContext* context = g_source_get_context(self->m_timer.get());
    self->m_idle = adoptGRef(g_idle_source_new());
    g_source_set_callback(self->m_idle.get(), &SleepAwaiter::onCancelledIdle, self, nullptr);
    g_source_attach(self->m_idle.get(), context);
}

gboolean SleepAwaiter::onCancelledIdle(gpointer data) {
    static_cast<SleepAwaiter*>(data)->finish(false);
    return G_SOURCE_REMOVE;
}

void SleepAwaiter::finish(bool completed) {
    if (m_finished)
        return;
    m_finished = true;
    m_completed = completed;
    if (m_timer)
        g_source_destroy(m_timer.get());
    if (m_idle)
        g_source_destroy(m_idle.get());
    if (m_cancelHandler) {
        // g_cancellable_disconnect waits for a running handler; we are past it.
        g_signal_handler_disconnect(m_token->cancellable(), m_cancelHandler);
        m_cancelHandler = 0;
    }
    m_handle.resume();
}

namespace detail {

namespace {
void runJob(gpointer data, gpointer) {
    auto* job = static_cast<std::function<void()>*>(data);
    (*job)();
    delete job;
}

GThreadPool* workerPool() {
    static GThreadPool* pool = g_thread_pool_new(runJob, nullptr, 8, FALSE, nullptr);
    return pool;
}
} // namespace

void runOnWorkerPool(std::function<void()> job) {
    g_thread_pool_push(workerPool(), new std::function<void()>(std::move(job)), nullptr);
}

} // namespace detail
} // namespace Platform
