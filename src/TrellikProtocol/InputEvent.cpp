#include "TrellikProtocol/InputEvent.h"

#include <array>
#include <string_view>

namespace Trellik {

namespace {

constexpr std::array<std::string_view, 4> KindNames{"mouse", "wheel", "key", "touch"};
constexpr std::string_view EventsKey = "events";
constexpr std::string_view Pressed = "pressed";
constexpr std::string_view Released = "released";
constexpr std::string_view LeftButton = "left";

std::optional<int64_t> rawModifiers(InputEvent::Modifiers modifiers) {
    if (modifiers.isEmpty())
        return std::nullopt;
    return modifiers.rawValue();
}

} // namespace

InputEvent::InputEvent(Kind kind, std::optional<std::string> type, std::optional<double> x,
                       std::optional<double> y, std::optional<std::string> button,
                       std::optional<int64_t> clickCount, std::optional<double> deltaX,
                       std::optional<double> deltaY, std::optional<std::string> key,
                       std::optional<std::string> code, std::optional<int64_t> keyCode,
                       std::optional<std::string> text, std::optional<std::vector<TouchPoint>> points,
                       Modifiers modifiers)
    : kind(kind), type(std::move(type)), x(x), y(y), button(std::move(button)), clickCount(clickCount),
      deltaX(deltaX), deltaY(deltaY), key(std::move(key)), code(std::move(code)), keyCode(keyCode),
      text(std::move(text)), points(std::move(points)), modifiers(rawModifiers(modifiers)) {}

InputEvent InputEvent::mouse(std::string type, double x, double y, std::string button, int64_t clickCount,
                             Modifiers modifiers) {
    return InputEvent(Kind::Mouse, std::move(type), x, y, std::move(button), clickCount, {}, {}, {}, {}, {},
                      {}, {}, modifiers);
}

std::vector<InputEvent> InputEvent::click(double x, double y, Modifiers modifiers) {
    return {mouse(std::string(Pressed), x, y, std::string(LeftButton), 1, modifiers),
            mouse(std::string(Released), x, y, std::string(LeftButton), 1, modifiers)};
}

InputEvent InputEvent::wheel(double x, double y, double deltaX, double deltaY, Modifiers modifiers) {
    return InputEvent(Kind::Wheel, {}, x, y, {}, {}, deltaX, deltaY, {}, {}, {}, {}, {}, modifiers);
}

InputEvent InputEvent::keyEvent(std::string type, std::optional<std::string> key,
                                std::optional<std::string> code, std::optional<int64_t> keyCode,
                                std::optional<std::string> text, Modifiers modifiers) {
    return InputEvent(Kind::Key, std::move(type), {}, {}, {}, {}, {}, {}, std::move(key), std::move(code),
                      keyCode, std::move(text), {}, modifiers);
}

InputEvent InputEvent::touch(std::string type, std::vector<TouchPoint> points, Modifiers modifiers) {
    return InputEvent(Kind::Touch, std::move(type), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, std::move(points),
                      modifiers);
}

JSONValue::Object InputEvent::params(const std::vector<InputEvent>& events) {
    // Through text, as the page script will see it: anything the JSON writer
    // refuses (a non-finite number, text that is not UTF-8) drops the list.
    auto text = Platform::Json::encodeText(events);
    auto array = Platform::Json::decodeText<JSONValue>(text ? *text : "[]");
    JSONValue value = array ? std::move(*array) : JSONValue(JSONValue::Array{});
    return {{std::string(EventsKey), std::move(value)}};
}

} // namespace Trellik

namespace Platform::Json {

void Coder<Trellik::InputEvent::Kind>::encode(Value& out, Trellik::InputEvent::Kind kind) {
    out = std::string(Trellik::KindNames[static_cast<size_t>(kind)]);
}

Trellik::InputEvent::Kind Coder<Trellik::InputEvent::Kind>::decode(const Value& value, int) {
    const auto& name = Coder<std::string>::decode(value);
    for (size_t i = 0; i < Trellik::KindNames.size(); ++i) {
        if (Trellik::KindNames[i] == name)
            return static_cast<Trellik::InputEvent::Kind>(i);
    }
    fail("no input event kind is named '" + name + "'");
}

} // namespace Platform::Json
