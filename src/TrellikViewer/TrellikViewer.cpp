#include "TrellikViewer/TrellikViewer.h"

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
    m_channel->close(Platform::errorOf(Platform::CancelError::Cancelled));
}

std::shared_ptr<TrellikViewer> TrellikViewer::make(std::shared_ptr<TrellikTransport> transport) {
    return std::shared_ptr<TrellikViewer>(new TrellikViewer(std::move(transport)));
}

std::shared_ptr<TrellikViewer::EventStream> TrellikViewer::events() {
    auto channel = std::make_shared<Platform::Channel<Event>>();
    uint64_t id = ++m_nextSubscriber;
    // Nothing would ever feed or finish a stream taken after the end, so it
    // ends at once rather than leave its reader waiting forever.
    if (m_closed)
        channel->close(Platform::errorOf(TransportError::Closed));
    else
        m_continuations.emplace(id, channel);
    return std::shared_ptr<EventStream>(new EventStream(weak_from_this(), id, std::move(channel)));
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
    for (auto& [id, channel] : continuations)
        channel->close(error);
}

void TrellikViewer::broadcast(const Event& event) {
    for (auto& [id, channel] : m_continuations)
        channel->push(event);
}

void TrellikViewer::handle(const Frame& frame) {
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
