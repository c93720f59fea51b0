#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Error.h"
#include "Platform/Json.h"
#include "TrellikProtocol/BrowserSummary.h"
#include "TrellikProtocol/JSONValue.h"
#include "TrellikProtocol/Records.h"
#include "TrellikProtocol/Screencast.h"

namespace Trellik {

// The version of the agent protocol, sent in every "hello" frame.
inline constexpr int64_t TrellikProtocolVersion = 1;

// The id of a request: an integer or a text, coded as the bare JSON value. The
// two never equal each other, so 7 and "7" are different ids; a result carries
// its call's id back in the form it came in.
class CallID {
  public:
    CallID(int64_t value) : m_value(value) {}
    CallID(int value) : m_value(int64_t(value)) {}
    CallID(std::string value) : m_value(std::move(value)) {}
    CallID(const char* value) : m_value(std::string(value)) {}

    bool isInt() const { return std::holds_alternative<int64_t>(m_value); }
    std::optional<int64_t> intValue() const;
    const std::string* stringValue() const { return std::get_if<std::string>(&m_value); }

    // Same case and same value; texts by canonical equivalence.
    friend bool operator==(const CallID& a, const CallID& b);

  private:
    std::variant<int64_t, std::string> m_value;
};

// The one envelope of the agent protocol. "type" says which members matter;
// every other member is absent unless set. `method` and `state` stay plain
// texts: an unknown command or state is the receiver's concern.
struct Frame {
    std::string type;
    std::optional<CallID> id;
    std::optional<std::string> method;
    std::optional<JSONValue> params;
    // Present and holding JSON null when a command answers null: that is
    // written as "result": null and read back as such, so a result of null
    // never turns into a frame that has neither result nor error.
    std::optional<JSONValue> result;
    std::optional<std::string> error;
    std::optional<int64_t> protocolVersion;
    std::optional<std::string> name;
    std::optional<std::string> device;
    std::optional<std::string> platform;
    std::optional<std::string> model;
    std::optional<bool> remote;
    std::optional<bool> headless;
    std::optional<std::string> engine;
    std::optional<bool> hasTabs; // "tabs" in a "hello" frame
    std::optional<std::string> clientVersion;
    std::optional<std::string> app;
    std::optional<Viewport> viewport;
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<bool> loading;
    std::optional<std::string> level;
    std::optional<std::string> text;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    std::optional<NetworkRequest> request;
    std::optional<int64_t> frameId;
    std::optional<std::string> data; // a screencast image as Base64
    std::optional<ScreencastMetadata> metadata;
    std::optional<std::string> browser;
    std::optional<std::vector<BrowserSummary>> browsers;
    std::optional<ScreencastOptions> screencast;
    std::optional<AgentInfo> agent;
    std::optional<std::string> state;
    std::optional<std::string> note;
    std::optional<std::vector<TabInfo>> tabList; // "tabs" in every frame but "hello"
    std::optional<TabOpened> opened;
    std::optional<std::string> tab;

    Frame() = default;
    explicit Frame(std::string type) : type(std::move(type)) {}

    // Builders: each sets "type" and exactly the members of its frame type.
    // Where a builder would share its name with a member (result, viewport,
    // agent, browsers) it carries a "Frame" suffix.
    static Frame hello(const BrowserIdentity& identity);
    static Frame welcome(std::string browserID);
    static Frame call(int64_t id, std::string method, JSONValue params);
    // A call addressed to one browser at the hub.
    static Frame viewerCall(int64_t id, std::string browser, std::string method, JSONValue params);
    static Frame resultFrame(CallID id, JSONValue result);
    // A text is always the error; wrap a text result in a JSONValue.
    static Frame resultFrame(CallID id, std::string error);
    static Frame resultFrame(CallID id, const char* error) {
        return resultFrame(std::move(id), std::string(error));
    }
    // A null result, not a missing error text.
    static Frame resultFrame(CallID id, std::nullptr_t) {
        return resultFrame(std::move(id), JSONValue::null());
    }
    static Frame page(std::string url, std::string title, bool loading);
    static Frame console(std::string level, std::string text);
    // Sets the top-level "width" and "height", not "viewport".
    static Frame viewportFrame(int64_t width, int64_t height);
    static Frame network(NetworkRequest request);
    static Frame screencastFrame(int64_t id, std::string data, ScreencastMetadata metadata);
    static Frame screencastAck(int64_t frameID);
    static Frame list(int64_t id);
    static Frame subscribe(int64_t id, std::string browser, std::optional<ScreencastOptions> screencast = {});
    static Frame unsubscribe(int64_t id, std::string browser);
    static Frame tabs(std::vector<TabInfo> tabs, std::optional<TabOpened> opened = {});
    static Frame agentFrame(AgentInfo agent, AgentState state, std::string note, std::string tab);
    static Frame browsersFrame(std::vector<BrowserSummary> browsers);

    // The identity a "hello" frame announces, with the defaults of an old or
    // sparse hello filled in; absent for every other type.
    std::optional<BrowserIdentity> identity() const;
};

// The one pair of operations that turns a frame into one text message and
// back. Stateless; any thread may use it. Errors are the JSON writer's and
// reader's own, passed on unchanged.
namespace FrameCoder {

Platform::Result<std::string> encode(const Frame& frame);
Platform::Result<Frame> decode(std::string_view text);

} // namespace FrameCoder

} // namespace Trellik

template <> struct std::hash<Trellik::CallID> {
    size_t operator()(const Trellik::CallID& id) const noexcept;
};

// The bare value: a JSON number for an integer id, a JSON string for a text id.
// Reading tries an integer first, then a text; a fraction, a Boolean or an
// integer beyond 64 bits fails.
template <> struct Platform::Json::Coder<Trellik::CallID> {
    static void encode(Value& out, const Trellik::CallID& id);
    static Trellik::CallID decode(const Value& value, int depth = 0);
};

// The frame's own rules: the key "tabs" that stands for `hasTabs` in a hello
// and for `tabList` elsewhere, a tab list that cannot be read is dropped
// rather than failing the frame, and "result": null is a result.
template <> struct Platform::Json::Coder<Trellik::Frame> {
    static void encode(Value& out, const Trellik::Frame& frame);
    static Trellik::Frame decode(const Value& value, int depth = 0);
};
