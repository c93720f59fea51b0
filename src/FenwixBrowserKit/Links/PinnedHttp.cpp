#include "FenwixBrowserKit/Links/PinnedHttp.h"

#include <libsoup/soup.h>

namespace Fenwix {

namespace {

Platform::Task<void> cancelAfter(Platform::Clock& clock, std::chrono::milliseconds timeout,
                                 Platform::CancellationToken request, Platform::CancellationToken finished,
                                 std::shared_ptr<bool> timedOut) {
    const bool elapsed = co_await clock.sleep(timeout, finished);
    if (elapsed) {
        *timedOut = true;
        request.cancel();
    }
    co_return;
}

} // namespace

Platform::Task<Platform::Result<HttpReply>>
sendAndRead(Platform::GRef<SoupSession> session, Platform::GRef<SoupMessage> message, Platform::Clock& clock,
            std::chrono::milliseconds timeout, std::optional<Platform::CancellationToken> token) {
    Platform::CancellationToken request = token ? *token : Platform::CancellationToken();
    Platform::CancellationToken finished;
    auto timedOut = std::make_shared<bool>(false);
    Platform::spawn(cancelAfter(clock, timeout, request, finished, timedOut));
    auto result = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        soup_session_send_and_read_async(session.get(), message.get(), G_PRIORITY_DEFAULT,
                                         request.cancellable(), callback, data);
    });
    finished.cancel();
    Platform::GErrorOut error;
    auto bytes =
        Platform::adoptGRef(soup_session_send_and_read_finish(session.get(), result.get(), error.out()));
    if (!bytes) {
        if (*timedOut)
            co_return Platform::errorOf(HttpError::TimedOut);
        co_return error.toError();
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    co_return HttpReply{soup_message_get_status(message.get()), std::string(data ? data : "", size)};
}

Platform::GRef<SoupMessage> PinnedSession::request(const char* method, const std::string& path) const {
    auto message = Platform::adoptGRef(
        soup_message_new(method, ("https://" + urlHost + ":" + std::to_string(port) + path).c_str()));
    if (message && !hostHeader.empty())
        soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Host",
                                     hostHeader.c_str());
    return message;
}

} // namespace Fenwix
