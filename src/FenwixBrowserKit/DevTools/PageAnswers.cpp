#include "FenwixBrowserKit/DevTools/PageAnswers.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webkit/webkit.h>

#include "FenwixBrowserKit/DevTools/DevToolsAnswers.h"
#include "FenwixBrowserKit/DevTools/ViewScripts.h"
#include "Platform/Base64.h"
#include "TrellikClient/ImageEncoder.h"
#include "TrellikClient/TrellikClient.h"

namespace Fenwix::PageAnswers {

using nlohmann::json;

namespace {

constexpr const char* FetchBodyScript = R"JS(try {
    const response = await fetch(u, { credentials: "include", cache: "force-cache" });
    const blob = await response.blob();
    return await new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result);
        reader.onerror = () => reject(reader.error);
        reader.readAsDataURL(blob);
    });
} catch (e) {
    return null;
})JS";

constexpr const char* LayoutScript = R"JS(const root = document.documentElement;
const body = document.body;
return {
    w: Math.max(root.scrollWidth, innerWidth),
    h: Math.max(root.scrollHeight, body ? body.scrollHeight : 0, innerHeight),
    x: scrollX, y: scrollY, vw: innerWidth, vh: innerHeight,
};)JS";

} // namespace

Platform::Task<Platform::Result<json>> responseBody(Platform::GRef<WebKitWebView> page, std::string url) {
    Platform::Error failure{"DevTools", 3, "the page couldn't load " + url + " again"};
    if (!page)
        co_return failure;
    auto outcome = co_await ViewScripts::runScript(
        page, FetchBodyScript, ViewScripts::oneTextArgument("u", url), Trellik::TrellikClient::contentWorld);
    if (outcome.value.is_string()) {
        const std::string& data = outcome.value.get_ref<const std::string&>();
        size_t comma = data.find(',');
        if (comma != std::string::npos)
            co_return json{{"body", std::string(data.substr(comma + 1))}, {"base64Encoded", true}};
    }
    co_return failure;
}

Platform::Task<Platform::Result<json>>
engineBody(Platform::GRef<WebKitWebView> page, Platform::GRef<WebKitWebResource> resource, std::string url) {
    if (resource) {
        auto got = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
            webkit_web_resource_get_data(resource.get(), nullptr, callback, data);
        });
        gsize length = 0;
        const Platform::GOwnedString held(reinterpret_cast<char*>(
            webkit_web_resource_get_data_finish(resource.get(), got.get(), &length, nullptr)));
        const auto* bytes = reinterpret_cast<const guchar*>(held.get());
        // The engine keeps the bodies of documents, styles, scripts and
        // images; of what it does not keep (a fetch's, a frame's) it gives
        // one zero byte.
        const bool kept = bytes && length > 0 && !(length == 1 && bytes[0] == 0);
        if (kept) {
            Platform::GOwnedString encoded(g_base64_encode(bytes, length));
            co_return json{{"body", std::string(encoded.get())}, {"base64Encoded", true}};
        }
    }
    co_return co_await responseBody(std::move(page), std::move(url));
}

Platform::Task<Platform::Result<json>> layoutMetrics(Platform::GRef<WebKitWebView> page) {
    if (!page)
        co_return Platform::Error{"DevTools", 1, DevToolsAnswers::ScreenshotUnavailable};
    auto outcome = co_await ViewScripts::runScript(page, LayoutScript, nullptr, nullptr);
    if (outcome.error)
        co_return Platform::Error{"DevTools", 2, *outcome.error};
    co_return DevToolsAnswers::layoutMetrics(outcome.value);
}

Platform::Result<json> clippedScreenshot(const std::string& captured, const json& clip, int viewWidth) {
    Platform::Error unavailable{"DevTools", 1, DevToolsAnswers::ScreenshotUnavailable};
    auto bytes = Platform::decodeBase64Strict(captured);
    if (!bytes || bytes->empty())
        return unavailable;
    Platform::GRef<GdkPixbufLoader> loader = Platform::adoptGRef(gdk_pixbuf_loader_new());
    bool read = gdk_pixbuf_loader_write(loader.get(), bytes->data(), bytes->size(), nullptr);
    read = gdk_pixbuf_loader_close(loader.get(), nullptr) && read;
    GdkPixbuf* image = read ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!image || viewWidth <= 0)
        return unavailable;
    int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
    auto pixels = DevToolsAnswers::clipPixels(clip, width, height, double(viewWidth));
    if (!pixels)
        return unavailable;
    // Into the encoder's layout: blue, green, red, alpha.
    int channels = gdk_pixbuf_get_n_channels(image);
    int stride = gdk_pixbuf_get_rowstride(image);
    const guint8* source = gdk_pixbuf_read_pixels(image);
    if (gdk_pixbuf_get_bits_per_sample(image) != 8 || channels < 3)
        return unavailable;
    Trellik::ImageEncoder::Bitmap cropped;
    cropped.width = pixels->width;
    cropped.height = pixels->height;
    cropped.bytes.resize(size_t(pixels->width) * size_t(pixels->height) * 4);
    for (int y = 0; y < pixels->height; ++y) {
        const guint8* row = source + size_t(pixels->y + y) * size_t(stride);
        for (int x = 0; x < pixels->width; ++x) {
            const guint8* pixel = row + size_t(pixels->x + x) * size_t(channels);
            uint8_t* out = cropped.bytes.data() + (size_t(y) * size_t(pixels->width) + size_t(x)) * 4;
            out[0] = pixel[2];
            out[1] = pixel[1];
            out[2] = pixel[0];
            out[3] = 255;
        }
    }
    auto png = Trellik::ImageEncoder::png(cropped.pixels());
    if (!png)
        return unavailable;
    Platform::GOwnedString encoded(
        g_base64_encode(reinterpret_cast<const guchar*>(png->data()), png->size()));
    return json{{"data", std::string(encoded.get())}};
}

} // namespace Fenwix::PageAnswers
