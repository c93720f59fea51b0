#include "TrellikProtocol/Frame.h"

#include "Platform/Unicode.h"
#include "TrellikProtocol/FrameType.h"
#include "TrellikProtocol/HashCombine.h"

namespace Trellik {

namespace {

namespace Json = Platform::Json;

constexpr std::string_view TypeKey = "type";
constexpr std::string_view ResultKey = "result";
// Shared by `hasTabs` (in a hello) and `tabList` (everywhere else).
constexpr std::string_view TabsKey = "tabs";

// What an old or sparse hello leaves out.
constexpr std::string_view DefaultBrowserName = "Browser";
constexpr std::string_view DefaultDevice = "other";

// "result" is the one member for which null is a value: a command may answer
// null, and its result frame must still read as a result.
struct NullIsValue {
    std::string_view key;
    std::optional<JSONValue> Frame::*member;
};

// Every key but "type" and "tabs", in the order the coder visits them (which
// is not the declaration order).
constexpr auto frameFields() {
    using Json::field;
    using F = Frame;
    return std::tuple{field("id", &F::id),
                      field("method", &F::method),
                      field("params", &F::params),
                      NullIsValue{ResultKey, &F::result},
                      field("error", &F::error),
                      field("protocolVersion", &F::protocolVersion),
                      field("name", &F::name),
                      field("device", &F::device),
                      field("platform", &F::platform),
                      field("model", &F::model),
                      field("remote", &F::remote),
                      field("headless", &F::headless),
                      field("engine", &F::engine),
                      field("clientVersion", &F::clientVersion),
                      field("app", &F::app),
                      field("viewport", &F::viewport),
                      field("url", &F::url),
                      field("title", &F::title),
                      field("loading", &F::loading),
                      field("level", &F::level),
                      field("text", &F::text),
                      field("width", &F::width),
                      field("height", &F::height),
                      field("request", &F::request),
                      field("frameId", &F::frameId),
                      field("data", &F::data),
                      field("metadata", &F::metadata),
                      field("browser", &F::browser),
                      field("browsers", &F::browsers),
                      field("screencast", &F::screencast),
                      field("opened", &F::opened),
                      field("tab", &F::tab),
                      field("agent", &F::agent),
                      field("state", &F::state),
                      field("note", &F::note)};
}

template <typename M>
void encodeMember(Json::Value& out, const Frame& frame, const Json::Field<Frame, M>& f) {
    Json::writeOptional(out, f.key, frame.*(f.member));
}
void encodeMember(Json::Value& out, const Frame& frame, const NullIsValue& f) {
    Json::writeOptional(out, f.key, frame.*(f.member));
}

template <typename M>
void decodeMember(const Json::Value& in, Frame& frame, const Json::Field<Frame, M>& f, int depth) {
    frame.*(f.member) = Json::readOptional<typename M::value_type>(in, f.key, depth);
}
void decodeMember(const Json::Value& in, Frame& frame, const NullIsValue& f, int depth) {
    auto it = in.find(f.key);
    if (it != in.end())
        frame.*(f.member) = Json::decodeAt<JSONValue>(*it, f.key, depth + 1);
}

} // namespace

std::optional<int64_t> CallID::intValue() const {
    if (const int64_t* value = std::get_if<int64_t>(&m_value))
        return *value;
    return std::nullopt;
}

bool operator==(const CallID& a, const CallID& b) {
    if (a.isInt() != b.isInt())
        return false;
    if (a.isInt())
        return a.intValue() == b.intValue();
    return Platform::Unicode::canonicallyEqual(*a.stringValue(), *b.stringValue());
}

Frame Frame::hello(const BrowserIdentity& identity) {
    Frame frame(std::string{FrameType::Hello});
    frame.protocolVersion = TrellikProtocolVersion;
    frame.name = identity.name;
    frame.device = identity.device;
    frame.platform = identity.platform;
    frame.model = identity.model;
    frame.remote = identity.remote;
    if (identity.headless)
        frame.headless = true;
    frame.engine = identity.engine;
    if (identity.tabs)
        frame.hasTabs = true;
    frame.clientVersion = identity.clientVersion;
    frame.app = identity.app;
    frame.viewport = identity.viewport;
    return frame;
}

Frame Frame::welcome(std::string browserID) {
    Frame frame(std::string{FrameType::Welcome});
    frame.id = CallID(std::move(browserID));
    return frame;
}

Frame Frame::call(int64_t id, std::string method, JSONValue params) {
    Frame frame(std::string{FrameType::Call});
    frame.id = CallID(id);
    frame.method = std::move(method);
    frame.params = std::move(params);
    return frame;
}

Frame Frame::viewerCall(int64_t id, std::string browser, std::string method, JSONValue params) {
    Frame frame = call(id, std::move(method), std::move(params));
    frame.browser = std::move(browser);
    return frame;
}

Frame Frame::resultFrame(CallID id, JSONValue result) {
    Frame frame(std::string{FrameType::Result});
    frame.id = std::move(id);
    frame.result = std::move(result);
    return frame;
}

Frame Frame::resultFrame(CallID id, std::string error) {
    Frame frame(std::string{FrameType::Result});
    frame.id = std::move(id);
    frame.error = std::move(error);
    return frame;
}

Frame Frame::page(std::string url, std::string title, bool loading) {
    Frame frame(std::string{FrameType::Page});
    frame.url = std::move(url);
    frame.title = std::move(title);
    frame.loading = loading;
    return frame;
}

Frame Frame::console(std::string level, std::string text) {
    Frame frame(std::string{FrameType::Console});
    frame.level = std::move(level);
    frame.text = std::move(text);
    return frame;
}

Frame Frame::viewportFrame(int64_t width, int64_t height) {
    Frame frame(std::string{FrameType::Viewport});
    frame.width = width;
    frame.height = height;
    return frame;
}

Frame Frame::network(NetworkRequest request) {
    Frame frame(std::string{FrameType::Network});
    frame.request = std::move(request);
    return frame;
}

Frame Frame::screencastFrame(int64_t id, std::string data, ScreencastMetadata metadata) {
    Frame frame(std::string{FrameType::ScreencastFrame});
    frame.frameId = id;
    frame.data = std::move(data);
    frame.metadata = metadata;
    return frame;
}

Frame Frame::screencastAck(int64_t frameID) {
    Frame frame(std::string{FrameType::ScreencastAck});
    frame.frameId = frameID;
    return frame;
}

Frame Frame::list(int64_t id) {
    Frame frame(std::string{FrameType::List});
    frame.id = CallID(id);
    return frame;
}

Frame Frame::subscribe(int64_t id, std::string browser, std::optional<ScreencastOptions> screencast) {
    Frame frame(std::string{FrameType::Subscribe});
    frame.id = CallID(id);
    frame.browser = std::move(browser);
    frame.screencast = screencast;
    return frame;
}

Frame Frame::unsubscribe(int64_t id, std::string browser) {
    Frame frame(std::string{FrameType::Unsubscribe});
    frame.id = CallID(id);
    frame.browser = std::move(browser);
    return frame;
}

Frame Frame::tabs(std::vector<TabInfo> tabs, std::optional<TabOpened> opened) {
    Frame frame(std::string{FrameType::Tabs});
    frame.tabList = std::move(tabs);
    frame.opened = std::move(opened);
    return frame;
}

Frame Frame::agentFrame(AgentInfo agent, AgentState state, std::string note, std::string tab) {
    Frame frame(std::string{FrameType::Agent});
    frame.agent = std::move(agent);
    frame.state = std::string(state.rawValue());
    frame.note = std::move(note);
    frame.tab = std::move(tab);
    return frame;
}

Frame Frame::browsersFrame(std::vector<BrowserSummary> browsers) {
    Frame frame(std::string{FrameType::Browsers});
    frame.browsers = std::move(browsers);
    return frame;
}

std::optional<BrowserIdentity> Frame::identity() const {
    if (type != FrameType::Hello)
        return std::nullopt;
    return BrowserIdentity{.name = name.value_or(std::string(DefaultBrowserName)),
                           .device = device.value_or(std::string(DefaultDevice)),
                           .platform = platform,
                           .model = model,
                           .remote = remote.value_or(false),
                           .headless = headless.value_or(false),
                           .engine = engine,
                           .tabs = hasTabs.value_or(false),
                           .clientVersion = clientVersion,
                           .app = app,
                           .viewport = viewport.value_or(Viewport{})};
}

} // namespace Trellik

size_t std::hash<Trellik::CallID>::operator()(const Trellik::CallID& id) const noexcept {
    if (auto value = id.intValue())
        return Trellik::hashCombine(0, std::hash<int64_t>{}(*value));
    return Trellik::hashCombine(1, Platform::Unicode::canonicalHash(*id.stringValue()));
}

namespace Platform::Json {

void Coder<Trellik::CallID>::encode(Value& out, const Trellik::CallID& id) {
    if (auto value = id.intValue())
        out = *value;
    else
        out = *id.stringValue();
}

Trellik::CallID Coder<Trellik::CallID>::decode(const Value& value, int) {
    try {
        return Coder<int64_t>::decode(value);
    } catch (const DecodeFailure&) {
        // Not an integer: the id is a text, or the text reading's failure is the id's.
    }
    return Coder<std::string>::decode(value);
}

void Coder<Trellik::Frame>::encode(Value& out, const Trellik::Frame& frame) {
    out = Value::object();
    write(out, Trellik::TypeKey, frame.type);
    std::apply([&](const auto&... f) { (Trellik::encodeMember(out, frame, f), ...); },
               Trellik::frameFields());
    if (frame.type == Trellik::FrameType::Hello)
        writeOptional(out, Trellik::TabsKey, frame.hasTabs);
    else
        writeOptional(out, Trellik::TabsKey, frame.tabList);
}

Trellik::Frame Coder<Trellik::Frame>::decode(const Value& value, int depth) {
    if (!value.is_object())
        failKind(value, "an object");
    Trellik::Frame frame(readRequired<std::string>(value, Trellik::TypeKey, depth));
    std::apply([&](const auto&... f) { (Trellik::decodeMember(value, frame, f, depth), ...); },
               Trellik::frameFields());
    if (frame.type == Trellik::FrameType::Hello) {
        frame.hasTabs = readOptional<bool>(value, Trellik::TabsKey, depth);
    } else {
        try {
            frame.tabList = readOptional<std::vector<Trellik::TabInfo>>(value, Trellik::TabsKey, depth);
        } catch (const DecodeFailure&) {
            // A tab list that cannot be read costs only the list, never the frame.
        }
    }
    return frame;
}

} // namespace Platform::Json
