// "screenshot": the visible area or the whole page as a PNG in Base64.
#include "TrellikClient/TrellikClient.h"

#include <webkit/webkit.h>

#include "TrellikClient/ImageEncoder.h"
#include "TrellikClient/Refusals.h"
#include "TrellikClient/TexturePixels.h"

namespace Trellik {

namespace {

constexpr const char* HideCursor =
    "document.querySelectorAll('[data-agent-cursor]').forEach(e => e.style.visibility = 'hidden'); 0";
constexpr const char* ShowCursor =
    "document.querySelectorAll('[data-agent-cursor]').forEach(e => e.style.visibility = ''); 0";
// The page's full size in device pixels, as [width, height].
constexpr const char* PageSize =
    "const e = document.documentElement, b = document.body;"
    "return [Math.ceil(Math.max(e.scrollWidth, b ? b.scrollWidth : 0) * devicePixelRatio),"
    "        Math.ceil(Math.max(e.scrollHeight, b ? b.scrollHeight : 0) * devicePixelRatio)];";

void showCursor(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, TrellikClient::contentWorld, nullptr,
                                        nullptr, nullptr, nullptr);
}

} // namespace

Platform::Task<Platform::Result<GdkTexture*>> TrellikClient::snapshot(bool fullPage) {
    auto view = m_webView;
    auto result = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        webkit_web_view_get_snapshot(
            view.get(), fullPage ? WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT : WEBKIT_SNAPSHOT_REGION_VISIBLE,
            WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, callback, data);
    });
    Platform::GErrorOut error;
    GdkTexture* texture = webkit_web_view_get_snapshot_finish(view.get(), result.get(), error.out());
    if (!texture) {
        auto failed = error.toError();
        if (failed.message.empty())
            failed = Platform::errorOf(CommandError::Failed, "the web view produced no snapshot");
        co_return failed;
    }
    co_return texture;
}

Platform::Task<Platform::Result<std::string>> TrellikClient::screenshot(bool fullPage) {
    return screenshotAdmitted(fullPage, std::nullopt);
}

// For an agent, a picture of the page shows nothing of a site it may not
// use, in the page or in any of its frames. A frame is not blanked but the
// picture refused: what the page's own scripts draw over a frame, or how
// they hide it, they can undo before the engine paints the picture, and the
// engine has no way to leave one frame out of it.
Platform::Task<Platform::Result<std::string>> TrellikClient::screenshotAdmitted(bool fullPage,
                                                                                Admitted admitted) {
    if (!m_webView)
        co_return Platform::errorOf(CommandError::Failed, "no web view is attached");
    auto view = m_webView;
    auto alive = lifetime();
    // Frames judged present, or started since: together every frame the picture can show.
    const uint64_t framesJudged = m_refusedFrames;
    if (admitted) {
        auto held = stillAdmitted(admitted);
        CO_TRY(held);
        auto frames = checkFrames();
        CO_TRY(frames);
    }
    // The cursor's hiding and showing, and the page's size, touch only the
    // document the call was admitted for.
    const std::string show = admitted ? guarded(ShowCursor) : std::string(ShowCursor);
    co_await runScriptAdmitted(HideCursor, {}, admitted);
    if (alive.expired())
        co_return Platform::errorOf(CommandError::Failed, "no web view is attached");
    if (fullPage) {
        // A whole page is one bitmap: a very long one would exhaust memory.
        auto size = co_await runScriptAdmitted(PageSize, {}, admitted);
        if (alive.expired())
            co_return Platform::errorOf(CommandError::Failed, "no web view is attached");
        const auto* sides = size ? size->arrayValue() : nullptr;
        if (!sides || sides->size() != 2) {
            showCursor(view.get(), show);
            co_return Platform::errorOf(CommandError::Failed, "couldn't render the full page");
        }
        for (const auto& side : *sides)
            if (side.numberValue().value_or(0) > double(MaxFullPageSide)) {
                showCursor(view.get(), show);
                co_return Platform::errorOf(CommandError::Failed,
                                            "couldn't render the full page: it is more than " +
                                                std::to_string(MaxFullPageSide) + " pixels long");
            }
    }
    auto taken = co_await snapshot(fullPage);
    if (alive.expired())
        co_return Platform::errorOf(CommandError::Failed, "no web view is attached");
    if (!taken) {
        showCursor(view.get(), show);
        co_return taken.takeError();
    }
    auto texture = Platform::adoptGRef(*taken);
    // A frame that started since the frames were judged may be in the picture.
    if (admitted && framesJudged != m_refusedFrames) {
        showCursor(view.get(), show);
        co_return Platform::errorOf(CommandError::Failed, std::string(Refusals::FramesRefusal));
    }
    auto encoded = co_await withPixels(
        std::move(texture), [](const ImageEncoder::Pixels& pixels) { return ImageEncoder::png(pixels); });
    showCursor(view.get(), show);
    if (!encoded)
        co_return Platform::errorOf(CommandError::Failed, fullPage ? "couldn't render the full page"
                                                                   : "couldn't encode the screenshot");
    Platform::GOwnedString base64(
        g_base64_encode(reinterpret_cast<const guchar*>(encoded->data()), encoded->size()));
    co_return std::string(base64.get());
}

} // namespace Trellik
