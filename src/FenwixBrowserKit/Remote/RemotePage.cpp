#include "FenwixBrowserKit/Remote/RemotePage.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "FenwixBrowserKit/Page/AddressBar.h"
#include "Platform/MainContext.h"
#include "Platform/WebURL.h"
#include "TrellikProtocol/BrowserMethod.h"

namespace Fenwix {

using Platform::Error;
using Platform::Result;
using Platform::Task;
using Trellik::TrellikViewer;

namespace {

// A size in whole pixels; none for a value that is not finite or that no
// 64-bit integer holds (the cast of such a value is undefined).
std::optional<int64_t> wholePixels(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    const double truncated = std::trunc(value);
    // 2^63 is exactly representable; every double below it converts.
    constexpr double Limit = 9223372036854775808.0;
    if (truncated >= Limit || truncated < -Limit)
        return std::nullopt;
    return static_cast<int64_t>(truncated);
}

std::optional<std::string> parsedURL(const std::string& text) {
    auto parsed = Platform::WebURL::parse(text);
    if (!parsed)
        return std::nullopt;
    return parsed->href;
}

constexpr const char* HubClosed = "The hub connection closed.";

} // namespace

Result<std::shared_ptr<RemotePage>> RemotePage::make(std::shared_ptr<FenwixLink> link, std::string browserID,
                                                     double width, double height, int64_t quality) {
    auto maxWidth = wholePixels(width);
    auto maxHeight = wholePixels(height);
    if (!maxWidth || !maxHeight)
        return Platform::errorOf(RemotePageError::BadSize);
    Trellik::ScreencastOptions options;
    options.maxWidth = maxWidth;
    options.maxHeight = maxHeight;
    options.quality = quality;
    return std::shared_ptr<RemotePage>(new RemotePage(std::move(link), std::move(browserID), options));
}

RemotePage::~RemotePage() {
    if (m_stream)
        m_stream->cancel();
}

Task<void> RemotePage::connect() {
    std::weak_ptr<RemotePage> weak = weak_from_this();
    const uint64_t generation = ++m_generation;
    setProblem(std::nullopt);

    auto link = m_link;
    auto info = co_await link->refresh();
    auto page = weak.lock();
    if (!page || page->m_generation != generation)
        co_return;
    if (!info) {
        page->failConnection(info.error());
        co_return;
    }
    assignField(page->signalChanged(), page->m_tld, info->tld, PageField::Tld);
    page.reset();

    auto transport = co_await link->transport("/view");
    page = weak.lock();
    if (!transport) {
        if (page && page->m_generation == generation)
            page->failConnection(transport.error());
        co_return;
    }
    auto viewer = TrellikViewer::make(std::move(transport).value());
    if (!page || page->m_generation != generation) {
        // A later connect() (or the page's end) overtook this one: nobody
        // would ever close this connection.
        viewer->close();
        co_return;
    }
    page->m_viewer = viewer;
    auto stream = viewer->events();
    page->m_stream = stream;
    Platform::spawn(receiveEvents(weak, generation, stream));
    Platform::spawn(receiveFrames(weak, generation, viewer));
    page.reset();

    auto summary = co_await viewer->subscribe(m_browserID, m_options);
    page = weak.lock();
    if (!page || page->m_generation != generation)
        co_return;
    if (!summary) {
        page->failConnection(summary.error());
        co_return;
    }
    page->takeSummary(*summary, true);
    page->setConnected(true);
}

Task<void> RemotePage::shutDown() {
    auto self = shared_from_this();
    const uint64_t generation = m_generation;
    if (auto stream = std::exchange(m_stream, nullptr))
        stream->cancel();
    // Taken out at once: while the hub answers the unsubscribe, a connect()
    // may start a new session, which this shutdown must leave alone.
    if (auto viewer = std::exchange(m_viewer, nullptr)) {
        (void)co_await viewer->unsubscribe(m_browserID);
        viewer->close();
    }
    if (m_generation == generation)
        setConnected(false);
}

Task<void> RemotePage::receiveEvents(std::weak_ptr<RemotePage> weak, uint64_t generation,
                                     std::shared_ptr<TrellikViewer::EventStream> stream) {
    while (true) {
        auto event = co_await stream->next();
        if (!event)
            co_return;
        auto page = weak.lock();
        if (!page)
            co_return;
        if (page->m_generation != generation)
            continue;
        page->m_skippedFrames += stream->takeSupersededFrames();
        if (std::holds_alternative<TrellikViewer::FrameEvent>(*event) && stream->pending() > 0) {
            // Frames backed up: only the newest of those already waiting
            // would ever be painted, so only that one is decoded. The other
            // events keep their order.
            TrellikViewer::Event newest = std::move(event).value();
            while (stream->pending() > 0) {
                auto next = co_await stream->next(); // ready: nothing suspends
                if (!next)
                    break;
                if (std::holds_alternative<TrellikViewer::FrameEvent>(*next)) {
                    ++page->m_skippedFrames;
                    newest = std::move(next).value();
                } else {
                    page->apply(std::move(next).value());
                }
            }
            page->apply(std::move(newest));
            continue;
        }
        page->apply(std::move(event).value());
    }
}

Task<void> RemotePage::receiveFrames(std::weak_ptr<RemotePage> weak, uint64_t generation,
                                     std::shared_ptr<TrellikViewer> viewer) {
    Error error = co_await viewer->run();
    auto page = weak.lock();
    if (!page || page->m_generation != generation)
        co_return;
    page->setConnected(false);
    page->setProblem(error.message);
}

void RemotePage::apply(TrellikViewer::Event event) {
    std::visit(
        [this](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, TrellikViewer::BrowsersEvent>) {
                const Trellik::BrowserSummary* match = nullptr;
                for (const auto& browser : e.browsers) {
                    if (browser.id == m_browserID || browser.name == m_browserID) {
                        match = &browser;
                        break;
                    }
                }
                if (match) {
                    takeSummary(*match, false);
                } else if (m_connected) {
                    setConnected(false);
                    setProblem((m_summary ? m_summary->name : std::string("The browser")) + " closed.");
                }
            } else if constexpr (std::is_same_v<E, TrellikViewer::PageEvent>) {
                setPage(e.url, e.title, e.loading);
            } else if constexpr (std::is_same_v<E, TrellikViewer::ConsoleEvent>) {
                m_consoleBytes += e.level.size() + e.text.size();
                m_consoleLog.push_back({std::move(e.level), std::move(e.text)});
                // The newest lines that fit both bounds; a line larger than
                // all the room goes too.
                while (!m_consoleLog.empty() &&
                       (m_consoleLog.size() > ConsoleLimit || m_consoleBytes > ConsoleBytes)) {
                    m_consoleBytes -= m_consoleLog.front().level.size() + m_consoleLog.front().text.size();
                    m_consoleLog.pop_front();
                }
                m_remoteChanged.emit(RemoteField::ConsoleLog);
            } else if constexpr (std::is_same_v<E, TrellikViewer::FrameEvent>) {
                takeFrame(std::move(e.frame));
            } else if constexpr (std::is_same_v<E, TrellikViewer::DisconnectedEvent>) {
                setConnected(false);
                setProblem(e.message.value_or(HubClosed));
            }
            // Viewport and network events say nothing the page shows.
        },
        event);
}

void RemotePage::takeFrame(TrellikViewer::ScreencastFrame frame) {
    // The header says what decoding would cost before any of it is paid: a
    // frame too large for the budget is never decoded.
    auto size = RemoteFrame::headerSize(frame.jpeg);
    if (!size || !RemoteFrame::withinBudget(*size)) {
        ++m_refusedFrames;
        return;
    }
    if (m_decoding || mustWaitForDraw()) {
        if (m_nextFrame)
            ++m_skippedFrames;
        m_nextFrame = std::move(frame);
        return;
    }
    m_decoding = true;
    Platform::spawn(decode(weak_from_this(), std::move(frame)));
}

Task<void> RemotePage::decode(std::weak_ptr<RemotePage> weak, TrellikViewer::ScreencastFrame frame) {
    // A named awaiter: g++ 12 destroyed it twice as a temporary of the
    // co_await, and the bytes it captured with it. The bytes go as soon as
    // they are decoded, not with the awaiter at the end of this task.
    auto decoding = Platform::runOnWorker([jpeg = std::move(frame.jpeg)]() mutable {
        auto decoded = RemoteFrame::decodeJPEG(jpeg);
        std::vector<uint8_t>().swap(jpeg);
        return decoded;
    });
    std::optional<RemoteFrame> decoded = co_await decoding;
    auto page = weak.lock();
    if (!page)
        co_return;
    page->m_decoding = false;
    // A frame whose bytes do not decode leaves the one shown.
    if (decoded) {
        // A picture and what it shows (its size, scale, scroll) change
        // together: whoever hears of the new frame reads its own metadata.
        const bool metadataChanged = page->m_metadata != frame.metadata;
        page->m_frame = std::move(decoded);
        page->m_metadata = frame.metadata;
        page->m_undrawnFrame = true;
        page->m_remoteChanged.emit(RemoteField::Frame);
        if (metadataChanged)
            page->m_remoteChanged.emit(RemoteField::Metadata);
    }
    if (page->m_nextFrame && !page->m_decoding && !page->mustWaitForDraw()) {
        auto next = std::move(*page->m_nextFrame);
        page->m_nextFrame.reset();
        page->takeFrame(std::move(next));
    }
}

void RemotePage::setDrawing(bool drawing) {
    m_drawers += drawing ? 1 : -1;
    if (m_drawers <= 0) {
        m_drawers = 0;
        decodeWaitingFrameLater();
    }
}

void RemotePage::frameDrawn() {
    m_undrawnFrame = false;
    decodeWaitingFrameLater();
}

void RemotePage::decodeWaitingFrameLater() {
    if (!m_nextFrame || m_decoding)
        return;
    Platform::postToMain([weak = weak_from_this()] {
        auto page = weak.lock();
        if (!page || !page->m_nextFrame || page->m_decoding || page->mustWaitForDraw())
            return;
        auto next = std::move(*page->m_nextFrame);
        page->m_nextFrame.reset();
        page->takeFrame(std::move(next));
    });
}

void RemotePage::send(std::vector<Trellik::InputEvent> events) {
    if (!m_viewer || events.empty())
        return;
    Platform::spawn(dispatch(m_viewer, m_browserID, std::move(events)));
}

Task<void> RemotePage::dispatch(std::shared_ptr<TrellikViewer> viewer, std::string browser,
                                std::vector<Trellik::InputEvent> events) {
    (void)co_await viewer->dispatchInput(std::move(browser), std::move(events));
}

void RemotePage::load(const std::string& url) {
    runCommand(Trellik::BrowserMethod::Navigate, {{"url", Trellik::JSONValue(url)}});
}

void RemotePage::goBack() {
    runCommand(Trellik::BrowserMethod::History, {{"action", Trellik::JSONValue("back")}});
}

void RemotePage::goForward() {
    runCommand(Trellik::BrowserMethod::History, {{"action", Trellik::JSONValue("forward")}});
}

void RemotePage::reload() {
    runCommand(Trellik::BrowserMethod::History, {{"action", Trellik::JSONValue("reload")}});
}

void RemotePage::runCommand(Trellik::BrowserMethod method, Trellik::JSONValue::Object params) {
    if (!m_viewer)
        return;
    Platform::spawn(command(shared_from_this(), m_viewer, method, std::move(params)));
}

Task<void> RemotePage::command(std::shared_ptr<RemotePage> page, std::shared_ptr<TrellikViewer> viewer,
                               Trellik::BrowserMethod method, Trellik::JSONValue::Object params) {
    auto result = co_await viewer->call(page->m_browserID, method, std::move(params));
    if (!result)
        page->setProblem(result.error().message);
}

void RemotePage::takeSummary(const Trellik::BrowserSummary& summary, bool withPage) {
    if (m_summary != summary) {
        m_summary = summary;
        m_remoteChanged.emit(RemoteField::Summary);
    }
    if (withPage)
        setPage(summary.url, summary.title, summary.loading);
}

void RemotePage::setPage(const std::string& url, const std::string& title, bool loading) {
    const bool hadURL = m_url.has_value();
    assignField(signalChanged(), m_url, parsedURL(url), PageField::Url);
    if (hadURL != m_url.has_value()) {
        notifyChanged(PageField::CanGoBack);
        notifyChanged(PageField::CanGoForward);
    }
    assignField(signalChanged(), m_title, title, PageField::Title);
    assignField(signalChanged(), m_isLoading, loading, PageField::IsLoading);
}

void RemotePage::setProblem(std::optional<std::string> problem) {
    if (m_problem == problem)
        return;
    m_problem = std::move(problem);
    m_remoteChanged.emit(RemoteField::Problem);
}

void RemotePage::setConnected(bool connected) {
    if (m_connected == connected)
        return;
    m_connected = connected;
    m_remoteChanged.emit(RemoteField::Connected);
}

void RemotePage::failConnection(const Error& error) {
    setConnected(false);
    setProblem(error.message);
}

std::string remoteBrowserTitle(const RemotePage& page) {
    const auto& summary = page.summary();
    std::string engine = summary ? summary->engine : "webkit";
    bool wordStart = true;
    for (char& c : engine) {
        // ASCII only: engine names are; other bytes are left as they are.
        if (c == ' ') {
            wordStart = true;
            continue;
        }
        if (c >= 'a' && c <= 'z' && wordStart)
            c = char(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z' && !wordStart)
            c = char(c - 'A' + 'a');
        wordStart = false;
    }
    std::string title = summary ? summary->name : page.browserID();
    title += " \u00B7 " + engine;
    if (summary && summary->headless)
        title += " (headless)";
    return title + " on " + page.link().displayName();
}

} // namespace Fenwix
