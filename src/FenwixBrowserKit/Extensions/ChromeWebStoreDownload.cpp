#include <libsoup/soup.h>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "Platform/GLibPtr.h"

namespace Fenwix::ChromeWebStore {

namespace {

constexpr std::string_view TooLarge = "the package is larger than 256 MB";
constexpr gsize ChunkSize = 256 * 1024;

} // namespace

Platform::Task<Platform::Result<std::string>> download(std::string id) {
    if (!isValidID(id))
        co_return Failure::BadID;
    auto session = Platform::adoptGRef(soup_session_new());
    auto message = Platform::adoptGRef(soup_message_new("GET", downloadURL(id).c_str()));
    if (!message)
        co_return failure(Failure::Download, "the address is not valid");
    auto sent = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT, nullptr, callback, data);
    });
    Platform::GErrorOut error;
    auto stream = Platform::adoptGRef(soup_session_send_finish(session.get(), sent.get(), error.out()));
    if (!stream)
        co_return failure(Failure::Download, error.get() && error.get()->message ? error.get()->message : "");
    unsigned status = soup_message_get_status(message.get());
    if (status != 200)
        co_return failure(Failure::Download, "HTTP " + std::to_string(status));
    goffset announced =
        soup_message_headers_get_content_length(soup_message_get_response_headers(message.get()));
    if (announced > 0 && static_cast<uint64_t>(announced) > MaxPackageSize)
        co_return failure(Failure::Download, TooLarge);

    // Read in chunks so that a body past the cap is refused as it arrives,
    // not after it has filled the memory.
    std::string body;
    for (;;) {
        auto read = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
            g_input_stream_read_bytes_async(stream.get(), ChunkSize, G_PRIORITY_DEFAULT, nullptr, callback,
                                            data);
        });
        auto chunk =
            Platform::adoptGRef(g_input_stream_read_bytes_finish(stream.get(), read.get(), error.out()));
        if (!chunk)
            co_return failure(Failure::Download,
                              error.get() && error.get()->message ? error.get()->message : "");
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
        if (size == 0)
            break;
        if (body.size() + size > MaxPackageSize) {
            g_input_stream_close(stream.get(), nullptr, nullptr);
            co_return failure(Failure::Download, TooLarge);
        }
        body.append(data, size);
    }
    if (body.empty())
        co_return failure(Failure::Download, "The store sent nothing.");
    co_return body;
}

} // namespace Fenwix::ChromeWebStore
