#include "TrellikViewer/TrellikViewer.h"

#include <cstring>
#include <utility>

#include "Platform/Base64.h"
#include "Platform/Json.h"
#include "TrellikProtocol/BrowserMethod.h"
#include "TrellikProtocol/FrameType.h"

namespace Trellik {

using Platform::Error;
using Platform::Result;
using Platform::Task;

namespace {
constexpr std::string_view BrowsersKey = "browsers";
constexpr std::string_view DefaultConsoleLevel = "log";

// Hub values are turned into typed results through their JSON form, so a
// summary is read by exactly the rules that read it from a frame.
template <typename T> Result<T> decodeValue(const JSONValue& value) {
    return Platform::Json::decode<T>(value.toJson());
}
} // namespace

TrellikViewer::EventStream::~EventStream() {
    if (auto viewer = m_viewer.lock())
        viewer->removeSubscriber(m_id);
}

void TrellikViewer::EventStream::cancel() {
    if (auto viewer = m_viewer.lock())
        viewer->removeSubscriber(m_id);
    m_subscriber->channel.close(Platform::errorOf(Platform::CancelError::Cancelled));
}

namespace {

constexpr size_t NotFound = std::string_view::npos;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skipSpace(std::string_view text, size_t at) {
    while (at < text.size() && isSpace(text[at]))
        ++at;
    return at;
}

// One past the closing quote of the string whose opening quote is at `at`.
// A quote after an odd number of backslashes is escaped and goes on.
size_t stringEnd(std::string_view text, size_t at) {
    size_t from = at + 1;
    while (from < text.size()) {
        const void* found = std::memchr(text.data() + from, '"', text.size() - from);
        if (!found)
            return NotFound;
        const size_t quote = size_t(static_cast<const char*>(found) - text.data());
        size_t slashes = 0;
        while (quote - slashes > at + 1 && text[quote - slashes - 1] == '\\')
            ++slashes;
        if (slashes % 2 == 0)
            return quote + 1;
        from = quote + 1;
    }
    return NotFound;
}

// One past the value that starts at `at`: a string, an object or array with
// whatever it holds, or a number or literal; NotFound when it is none.
size_t valueEnd(std::string_view text, size_t at) {
    if (at >= text.size())
        return NotFound;
    const char first = text[at];
    if (first == '"')
        return stringEnd(text, at);
    if (first == '{' || first == '[') {
        std::string open;
        size_t i = at;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                i = stringEnd(text, i);
                if (i == NotFound)
                    return NotFound;
                continue;
            }
            if (c == '{' || c == '[') {
                open += c;
            } else if (c == '}' || c == ']') {
                if (open.empty() || open.back() != (c == '}' ? '{' : '['))
                    return NotFound;
                open.pop_back();
                if (open.empty())
                    return i + 1;
            }
            ++i;
        }
        return NotFound;
    }
    size_t i = at;
    while (i < text.size() && std::string_view("+-.0123456789Eaeflnrstu").find(text[i]) != NotFound)
        ++i;
    return i > at ? i : NotFound;
}

} // namespace

std::optional<std::string> TrellikViewer::supersedeKey(std::string_view text) {
    size_t at = skipSpace(text, 0);
    if (at >= text.size() || text[at] != '{')
        return std::nullopt;
    std::optional<std::string_view> type;
    std::optional<std::string_view> browser;
    at = skipSpace(text, at + 1);
    bool first = true;
    while (true) {
        if (at >= text.size())
            return std::nullopt;
        if (text[at] == '}' && first)
            break;
        if (text[at] != '"')
            return std::nullopt;
        const size_t keyEnd = stringEnd(text, at);
        if (keyEnd == NotFound)
            return std::nullopt;
        const std::string_view key = text.substr(at + 1, keyEnd - at - 2);
        // An escaped key may spell either name: such a text is left alone.
        if (key.find('\\') != NotFound)
            return std::nullopt;
        at = skipSpace(text, keyEnd);
        if (at >= text.size() || text[at] != ':')
            return std::nullopt;
        at = skipSpace(text, at + 1);
        const size_t end = valueEnd(text, at);
        if (end == NotFound)
            return std::nullopt;
        if (key == "type" || key == "browser") {
            const std::string_view value = text.substr(at, end - at);
            if (value.size() < 2 || value.front() != '"' || value.find('\\') != NotFound)
                return std::nullopt;
            auto& member = key == "type" ? type : browser;
            if (member)
                return std::nullopt;
            member = value.substr(1, value.size() - 2);
        }
        first = false;
        at = skipSpace(text, end);
        if (at < text.size() && text[at] == ',') {
            at = skipSpace(text, at + 1);
            continue;
        }
        if (at < text.size() && text[at] == '}')
            break;
        return std::nullopt;
    }
    if (skipSpace(text, at + 1) != text.size() || type != FrameType::ScreencastFrame)
        return std::nullopt;
    std::string key(FrameType::ScreencastFrame);
    key += '\n';
    key += browser.value_or("");
    return key;
}

std::shared_ptr<TrellikViewer> TrellikViewer::make(std::shared_ptr<TrellikTransport> transport) {
    transport->setSupersedeKey(&TrellikViewer::supersedeKey);
    return std::shared_ptr<TrellikViewer>(new TrellikViewer(std::move(transport)));
}

std::shared_ptr<TrellikViewer::EventStream> TrellikViewer::events() {
    auto subscriber = std::make_shared<EventStream::Subscriber>();
    uint64_t id = ++m_nextSubscriber;
    // Nothing would ever feed or finish a stream taken after the end, so it
    // ends at once rather than leave its reader waiting forever.
    if (m_closed)
        subscriber->channel.close(Platform::errorOf(TransportError::Closed));
    else
        m_continuations.emplace(id, subscriber);
    return std::shared_ptr<EventStream>(new EventStream(weak_from_this(), id, std::move(subscriber)));
}

Task<Error> TrellikViewer::run() {
    if (m_closed || m_running)
        co_return Platform::errorOf(TransportError::Closed);
    // The loop owns the viewer while it receives, as an actor's running method does.
    auto self = shared_from_this();
    m_running = true;
    while (true) {
        auto text = co_await m_transport->receive();
        if (!text) {
            Error error = text.takeError();
            finish(error);
            co_return error;
        }
        auto frame = FrameCoder::decode(text.value());
        if (!frame) {
            Error error = frame.takeError();
            finish(error);
            co_return error;
        }
        // The text is done with once it is read: the frame holds what it said.
        std::string().swap(text.value());
        handle(frame.value());
    }
}

void TrellikViewer::close() {
    m_transport->close();
}

void TrellikViewer::finish(const Error& error) {
    m_closed = true;
    m_running = false;
    // A loop that ended on a text that is not a frame leaves the socket
    // open; nobody reads it any more, so the hub must stop sending to it.
    m_transport->close();
    auto pending = std::exchange(m_pending, {});
    for (auto& [id, waiter] : pending)
        waiter.fail(error);
    broadcast(DisconnectedEvent{error.message});
    auto continuations = std::exchange(m_continuations, {});
    for (auto& [id, subscriber] : continuations)
        subscriber->channel.close(error);
}

void TrellikViewer::broadcast(Event event) {
    const auto* frame = std::get_if<FrameEvent>(&event);
    const auto sameBrowsersFrame = [frame](const Event& waiting) {
        const auto* older = std::get_if<FrameEvent>(&waiting);
        return older && older->browser == frame->browser;
    };
    // Each subscriber but the last gets a copy; the last takes the event.
    size_t left = m_continuations.size();
    for (auto& [id, subscriber] : m_continuations) {
        if (frame)
            subscriber->supersededFrames += subscriber->channel.removeIf(sameBrowsersFrame);
        if (--left == 0)
            subscriber->channel.push(std::move(event));
        else
            subscriber->channel.push(event);
    }
}

void TrellikViewer::handle(Frame& frame) {
    const std::string& type = frame.type;
    std::string browser = frame.browser.value_or("");
    if (type == FrameType::Result) {
        // Only integer ids are ours: a text id, even "1", answers nothing.
        auto id = frame.id ? frame.id->intValue() : std::nullopt;
        if (!id)
            return;
        auto it = m_pending.find(*id);
        if (it == m_pending.end())
            return;
        auto waiter = std::move(it->second);
        m_pending.erase(it);
        waiter.resolve(frame);
    } else if (type == FrameType::Browsers) {
        m_browsers = frame.browsers.value_or(std::vector<BrowserSummary>{});
        broadcast(BrowsersEvent{m_browsers});
    } else if (type == FrameType::Page) {
        broadcast(PageEvent{browser, frame.url.value_or(""), frame.title.value_or(""),
                            frame.loading.value_or(false)});
    } else if (type == FrameType::Console) {
        broadcast(ConsoleEvent{browser, frame.level.value_or(std::string(DefaultConsoleLevel)),
                               frame.text.value_or("")});
    } else if (type == FrameType::Viewport) {
        broadcast(ViewportEvent{browser, Viewport{frame.width.value_or(0), frame.height.value_or(0)}});
    } else if (type == FrameType::Network) {
        if (frame.request)
            broadcast(NetworkEvent{browser, *frame.request});
    } else if (type == FrameType::ScreencastFrame) {
        if (!frame.frameId || !frame.metadata)
            return;
        auto jpeg = Platform::decodeBase64Strict(frame.data.value_or(""));
        // The Base64 text is done with: the picture is not held twice.
        frame.data.reset();
        if (!jpeg)
            return;
        broadcast(FrameEvent{browser, ScreencastFrame{*frame.frameId, std::move(*jpeg), *frame.metadata}});
    }
}

Task<Result<JSONValue>> TrellikViewer::request(Frame frame) {
    if (m_closed)
        co_return TransportError::Closed;
    int64_t id = ++m_nextID;
    frame.id = CallID(id);
    auto text = FrameCoder::encode(frame);
    CO_TRY(text);

    // Registered before the frame leaves, so that its answer always finds it.
    // The table holds the one copy of the completion, so that releasing the
    // viewer fails the request instead of leaving it waiting forever.
    Platform::Completion<Frame> answer;
    auto answerArrives = answer.wait();
    m_pending.emplace(id, std::move(answer));
    Platform::spawn(sendRequest(weak_from_this(), m_transport, id, std::move(text).value()));

    // From here on only locals are touched: the viewer may be gone when the
    // answer (or the cancellation of its release) resumes this request.
    auto answered = co_await answerArrives;
    CO_TRY(answered);
    Frame reply = std::move(answered).value();
    if (reply.error)
        co_return Platform::errorOf(ViewerError::Failure, *reply.error);
    if (reply.result)
        co_return std::move(*reply.result);
    co_return JSONValue(JSONValue::Object{});
}

Task<void> TrellikViewer::sendRequest(std::weak_ptr<TrellikViewer> weak,
                                      std::shared_ptr<TrellikTransport> transport, int64_t id,
                                      std::string text) {
    auto sent = co_await transport->send(std::move(text));
    if (sent)
        co_return;
    auto viewer = weak.lock();
    if (!viewer)
        co_return;
    // An answer that came first has already taken the entry; the send error is then moot.
    auto it = viewer->m_pending.find(id);
    if (it == viewer->m_pending.end())
        co_return;
    auto waiter = std::move(it->second);
    viewer->m_pending.erase(it);
    waiter.fail(sent.takeError());
}

Task<Result<std::vector<BrowserSummary>>> TrellikViewer::list() {
    auto value = co_await request(Frame::list(0));
    CO_TRY(value);
    const JSONValue* browsers = value->member(BrowsersKey);
    co_return decodeValue<std::vector<BrowserSummary>>(browsers ? *browsers : JSONValue(JSONValue::Array{}));
}

Task<Result<BrowserSummary>> TrellikViewer::subscribe(std::string browser, ScreencastOptions options) {
    auto value = co_await request(Frame::subscribe(0, std::move(browser), options));
    CO_TRY(value);
    co_return decodeValue<BrowserSummary>(value.value());
}

Task<Result<void>> TrellikViewer::unsubscribe(std::string browser) {
    auto value = co_await request(Frame::unsubscribe(0, std::move(browser)));
    CO_TRY(value);
    co_return Result<void>();
}

Task<Result<JSONValue>> TrellikViewer::call(std::string browser, std::string method,
                                            JSONValue::Object params) {
    co_return co_await request(
        Frame::viewerCall(0, std::move(browser), std::move(method), JSONValue(std::move(params))));
}

Task<Result<JSONValue>> TrellikViewer::call(std::string browser, BrowserMethod method,
                                            JSONValue::Object params) {
    return call(std::move(browser), std::string(method.rawValue()), std::move(params));
}

Task<Result<void>> TrellikViewer::dispatchInput(std::string browser, std::vector<InputEvent> events) {
    auto value = co_await call(std::move(browser), std::string(methodName(BrowserMethod::DispatchInput)),
                               InputEvent::params(events));
    CO_TRY(value);
    co_return Result<void>();
}

} // namespace Trellik
