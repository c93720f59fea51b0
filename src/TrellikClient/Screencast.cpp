// The screencast: the page as a stream of JPEG pictures, paced, with at most
// two pictures in flight to a watcher that acknowledges each one.
#include "TrellikClient/TrellikClient.h"

#include <webkit/webkit.h>

#include <algorithm>

#include "TrellikClient/ClientText.h"
#include "TrellikClient/ImageEncoder.h"
#include "TrellikClient/TexturePixels.h"

namespace Trellik {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view CannotEncode = "couldn't encode a screencast frame";
constexpr const char* ScrollOffsets = "return [scrollX, scrollY]";

constexpr std::chrono::milliseconds FramePeriod = 33ms;
// A viewer may ask for any pacing divisor; past an hour between pictures the
// stream is over in all but name, and GLib timers cannot wait much longer.
constexpr std::chrono::milliseconds LongestInterval = 1h;
constexpr int DefaultQuality = 60;
// A picture identical to the last one sent waits this long before it is sent again.
constexpr std::chrono::milliseconds StillPageInterval = 1s;
// The scale of a view that is in no window.
constexpr double WindowlessScale = 2;

// The offsets of a "[scrollX, scrollY]" answer: the first and last numbers
// of a list of numbers; anything else reads as no scrolling.
std::pair<double, double> scrollOffsets(const Platform::Result<JSONValue>& answer) {
    if (!answer)
        return {0, 0};
    const auto* list = answer->arrayValue();
    if (!list || list->empty())
        return {0, 0};
    for (const auto& item : *list)
        if (!item.numberValue())
            return {0, 0};
    return {*list->front().numberValue(), *list->back().numberValue()};
}

// Reads the page's scroll offsets into `answer` in a task of its own, so
// that the reading overlaps the snapshot and its encoding.
Platform::Task<void> readScrollOffsets(Platform::Task<Platform::Result<JSONValue>> reading,
                                       Platform::Completion<std::pair<double, double>> answer) {
    answer.resolve(scrollOffsets(co_await reading));
}

} // namespace

TrellikClient::ScreencastSettings TrellikClient::ScreencastSettings::from(const ScreencastOptions& options) {
    ScreencastSettings settings;
    int64_t every = options.everyNthFrame.value_or(1);
    if (every >= 2)
        settings.interval = every > LongestInterval / FramePeriod ? LongestInterval : FramePeriod * every;
    if (options.quality)
        settings.quality = int(std::clamp<int64_t>(*options.quality, 1, 100));
    else
        settings.quality = DefaultQuality;
    if (options.maxWidth && *options.maxWidth > 0)
        settings.maxWidth = options.maxWidth;
    if (options.maxHeight && *options.maxHeight > 0)
        settings.maxHeight = options.maxHeight;
    return settings;
}

void TrellikClient::startScreencast(ScreencastOptions options) {
    Platform::assertMainThread("TrellikClient::startScreencast");
    auto token = m_screencast.start();
    m_shownFrames.forget();
    Platform::spawn(screencastLoop(ScreencastSettings::from(options), std::move(token)));
}

void TrellikClient::stopScreencast() {
    m_screencast.stop();
}

bool TrellikClient::screencastMayCapture() const {
    if (!m_screencast.hasRoom())
        return false;
    // A view without its web process has no picture to take until a load starts a new one.
    if (!m_webView || m_webProcessEnd)
        return false;
    return mayUse(shownURL());
}

// Ticks are paced from their start, so the capture is part of the interval.
// A cancelled loop ends at its next look at the token: at the top of a tick,
// before sending what it captured, or when its sleep is cut short.
Platform::Task<void> TrellikClient::screencastLoop(ScreencastSettings settings,
                                                   Platform::CancellationToken token) {
    auto alive = lifetime();
    std::optional<std::string> previous;
    auto lastSent = m_clock.now() - 10s;
    auto due = m_clock.now();
    while (!token.isCancelled()) {
        auto tickStart = m_clock.now();
        if (screencastMayCapture()) {
            // As for a screenshot: no picture while a frame shows a site
            // agents may not use, nor one taken while such a document started.
            const uint64_t commits = m_refusedCommits;
            const uint64_t frames = m_refusedFrames;
            auto clean = checkFrames();
            std::optional<Platform::Result<ScreencastPicture>> picture;
            if (clean && commits == m_refusedCommits && frames == m_refusedFrames && screencastMayCapture()) {
                picture = co_await captureFrame(settings);
                if (alive.expired())
                    co_return;
            }
            if (!picture || commits != m_refusedCommits || frames != m_refusedFrames) {
                // The view's next drawn picture may still show it: only a
                // picture drawn after a look past it is new.
                m_shownFrames.forget();
                picture.reset();
            }
            bool sendable = picture && *picture;
            bool repeated = sendable && previous && *previous == (*picture)->jpeg &&
                            tickStart - lastSent < StillPageInterval;
            if (sendable && !repeated && !token.isCancelled()) {
                int64_t id = m_screencast.nextPicture();
                auto& taken = **picture;
                Platform::GOwnedString data(
                    g_base64_encode(reinterpret_cast<const guchar*>(taken.jpeg.data()), taken.jpeg.size()));
                // A frame that could not be sent still counts as sent: it
                // stays in flight until the screencast restarts.
                (void)co_await send(Frame::screencastFrame(id, data.get(), taken.metadata));
                if (alive.expired())
                    co_return;
                previous = std::move(taken.jpeg);
                lastSent = tickStart;
            }
        }
        // The next tick is due one interval after this one was due, not after
        // the loop woke up: waking a little late (the main loop was painting
        // the page) would otherwise stretch every interval. A capture that
        // took longer than the interval starts the next tick at once, and the
        // ticks go on from there.
        auto now = m_clock.now();
        due = std::max(due + settings.interval, now);
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
        (void)co_await m_clock.sleep(wait, token);
        if (alive.expired())
            co_return;
    }
}

Platform::CancellationToken ScreencastRun::start() {
    stop();
    Platform::CancellationToken token;
    m_token = token;
    return token;
}

void ScreencastRun::stop() {
    if (m_token)
        m_token->cancel();
    m_token.reset();
    m_unacknowledged.clear();
}

int64_t ScreencastRun::nextPicture() {
    int64_t id = ++m_lastPicture;
    m_unacknowledged.insert(id);
    return id;
}

Platform::Task<Platform::Result<TrellikClient::ScreencastPicture>>
TrellikClient::captureFrame(ScreencastSettings settings) {
    if (!m_webView)
        co_return Platform::errorOf(CommandError::Failed, std::string(NoWebView));
    auto alive = lifetime();
    auto* widget = GTK_WIDGET(m_webView.get());
    int width = gtk_widget_get_width(widget);
    int height = gtk_widget_get_height(widget);
    double scale =
        gtk_widget_get_native(widget) ? double(gtk_widget_get_scale_factor(widget)) : WindowlessScale;
    // A view in a tab behind another is given no size and draws nothing, yet
    // the engine still paints its page at the size it last had: the picture
    // is the engine's snapshot, and its size the view's.
    const bool shown = width > 0 && height > 0;

    // The limits are in device pixels; the picture keeps the view's shape.
    double shrink = 1;
    auto fitLimits = [&] {
        double points = width;
        if (settings.maxWidth)
            points = std::min(points, double(*settings.maxWidth) / scale);
        if (settings.maxHeight)
            points = std::min(points, double(*settings.maxHeight) / scale * width / height);
        // The picture in proportion to its pixels (WebKitGTK snapshots at the
        // view's own size; the drawn picture is the view's too).
        shrink = points / width;
    };
    if (shown)
        fitLimits();
    const int quality = settings.quality;
    auto encode = [&shrink, quality](const ImageEncoder::Pixels& full) -> std::optional<std::string> {
        int pictureWidth = std::clamp(int(full.width * shrink + 0.5), 1, full.width);
        int pictureHeight = std::clamp(int(full.height * shrink + 0.5), 1, full.height);
        if (pictureWidth == full.width && pictureHeight == full.height)
            return ImageEncoder::jpeg(full, quality);
        auto smaller = ImageEncoder::shrunk(full, pictureWidth, pictureHeight);
        if (!smaller)
            return std::nullopt;
        return ImageEncoder::jpeg(smaller->pixels(), quality);
    };

    // Started with the picture: the web process answers it in order with
    // the painting, so the offsets are those of a snapshot; a drawn picture
    // may be one update behind them.
    Platform::Completion<std::pair<double, double>> offsets;
    Platform::spawn(readScrollOffsets(runScript(ScrollOffsets, {}), offsets));
    std::optional<std::string> jpeg;
    // The work below takes its pictures by reference: GCC 12 may destroy a
    // lambda made inside a co_await expression twice, which a shared owner
    // in it would not survive.
    auto drawn = shown ? m_shownFrames.newFrame(widget, int(scale)) : nullptr;
    if (drawn) {
        jpeg = co_await Platform::runOnWorker([&drawn, &encode] { return encode(drawn->pixels()); });
    } else {
        auto taken = co_await snapshot(false);
        if (alive.expired())
            co_return Platform::errorOf(CommandError::Failed, std::string(NoWebView));
        CO_TRY(taken);
        auto texture = Platform::adoptGRef(*taken);
        if (gdk_texture_get_width(texture.get()) <= 0 || gdk_texture_get_height(texture.get()) <= 0)
            co_return Platform::errorOf(CommandError::Failed, std::string(CannotEncode));
        if (!shown) {
            width = std::max(1, int(gdk_texture_get_width(texture.get()) / scale + 0.5));
            height = std::max(1, int(gdk_texture_get_height(texture.get()) / scale + 0.5));
            fitLimits();
        }
        // What a snapshot shows is kept, so that a drawn picture that only
        // catches up with it is not sent as news.
        auto kept = std::make_shared<ImageEncoder::Bitmap>();
        jpeg = co_await withPixels(std::move(texture), [&encode, &kept](const ImageEncoder::Pixels& full) {
            kept->width = full.width;
            kept->height = full.height;
            if (full.data) {
                kept->bytes.resize(size_t(full.width) * 4 * size_t(full.height));
                for (int row = 0; row < full.height; ++row)
                    std::copy_n(full.data + size_t(row) * full.stride, size_t(full.width) * 4,
                                kept->bytes.data() + size_t(row) * size_t(full.width) * 4);
            }
            return encode(full);
        });
        if (alive.expired())
            co_return Platform::errorOf(CommandError::Failed, std::string(NoWebView));
        m_shownFrames.tookSnapshot(std::move(kept));
    }
    if (alive.expired())
        co_return Platform::errorOf(CommandError::Failed, std::string(NoWebView));
    if (!jpeg)
        co_return Platform::errorOf(CommandError::Failed, std::string(CannotEncode));

    auto read = co_await offsets.wait();
    if (alive.expired())
        co_return Platform::errorOf(CommandError::Failed, std::string(NoWebView));
    auto [scrollX, scrollY] = read.valueOr(std::pair<double, double>{0, 0});

    ScreencastPicture picture;
    picture.jpeg = std::move(*jpeg);
    picture.metadata.width = width;
    picture.metadata.height = height;
    picture.metadata.deviceScaleFactor = scale;
    picture.metadata.scrollX = scrollX;
    picture.metadata.scrollY = scrollY;
    picture.metadata.timestamp =
        std::chrono::duration<double, std::milli>(m_clock.date().time_since_epoch()).count();
    co_return picture;
}

} // namespace Trellik
