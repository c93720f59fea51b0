#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Json.h"
#include "TrellikProtocol/JSONValue.h"

namespace Trellik {

// Synthetic user input that a viewer sends with a "dispatch_input" call. The
// browser hands the events to its input page script as JSON, so the JSON form
// is the contract between the two ends.
struct InputEvent {
    enum class Kind { Mouse, Wheel, Key, Touch };

    // A set of held modifier keys over its raw integer.
    class Modifiers {
      public:
        static constexpr int64_t Option = 1;
        static constexpr int64_t Control = 2;
        static constexpr int64_t Command = 4;
        static constexpr int64_t Shift = 8;

        constexpr Modifiers() : m_rawValue(0) {}
        constexpr explicit Modifiers(int64_t rawValue) : m_rawValue(rawValue) {}
        // The members OR-ed together: Modifiers{Modifiers::Command, Modifiers::Shift}.
        constexpr Modifiers(std::initializer_list<int64_t> members) : m_rawValue(0) {
            for (int64_t member : members)
                m_rawValue |= member;
        }

        constexpr int64_t rawValue() const { return m_rawValue; }
        constexpr bool isEmpty() const { return m_rawValue == 0; }
        constexpr bool contains(Modifiers other) const {
            return (m_rawValue & other.m_rawValue) == other.m_rawValue;
        }
        constexpr Modifiers unionWith(Modifiers other) const {
            return Modifiers(m_rawValue | other.m_rawValue);
        }
        constexpr Modifiers intersection(Modifiers other) const {
            return Modifiers(m_rawValue & other.m_rawValue);
        }
        constexpr Modifiers subtracting(Modifiers other) const {
            return Modifiers(m_rawValue & ~other.m_rawValue);
        }
        friend constexpr bool operator==(Modifiers, Modifiers) = default;

      private:
        int64_t m_rawValue;
    };

    struct TouchPoint {
        int64_t id = 0;
        double x = 0;
        double y = 0;

        static constexpr auto jsonFields() {
            return std::tuple{Platform::Json::field("id", &TouchPoint::id),
                              Platform::Json::field("x", &TouchPoint::x),
                              Platform::Json::field("y", &TouchPoint::y)};
        }
        friend bool operator==(const TouchPoint&, const TouchPoint&) = default;
    };

    Kind kind = Kind::Mouse;
    // "pressed", "released", "moved" for the mouse, "down", "up" for keys; wheel events carry none.
    std::optional<std::string> type;
    // Position in the page's viewport, in the units of the screencast metadata's size.
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::string> button; // "left", or "none" for a move with no button held
    std::optional<int64_t> clickCount;
    std::optional<double> deltaX;
    std::optional<double> deltaY;
    std::optional<std::string> key; // "Enter", "ArrowUp", or the typed characters
    std::optional<std::string> code;
    std::optional<int64_t> keyCode; // legacy code of a named key (13 for "Enter")
    std::optional<std::string> text;
    std::optional<std::vector<TouchPoint>> points;
    // The raw value of the held modifiers; never 0, since an empty set is left absent.
    std::optional<int64_t> modifiers;

    InputEvent() = default;
    // Every member but `kind` optional; an empty modifier set is stored as absent.
    explicit InputEvent(Kind kind, std::optional<std::string> type = {}, std::optional<double> x = {},
                        std::optional<double> y = {}, std::optional<std::string> button = {},
                        std::optional<int64_t> clickCount = {}, std::optional<double> deltaX = {},
                        std::optional<double> deltaY = {}, std::optional<std::string> key = {},
                        std::optional<std::string> code = {}, std::optional<int64_t> keyCode = {},
                        std::optional<std::string> text = {},
                        std::optional<std::vector<TouchPoint>> points = {}, Modifiers modifiers = {});

    // A mouse event; `clickCount` is always present, 0 included.
    static InputEvent mouse(std::string type, double x, double y, std::string button, int64_t clickCount,
                            Modifiers modifiers = {});
    // A left click: a "pressed" then a "released" mouse event at one point, click count 1.
    static std::vector<InputEvent> click(double x, double y, Modifiers modifiers = {});
    static InputEvent wheel(double x, double y, double deltaX, double deltaY, Modifiers modifiers = {});
    // A key event (named so because `key` is the event's key value).
    static InputEvent keyEvent(std::string type, std::optional<std::string> key = {},
                               std::optional<std::string> code = {}, std::optional<int64_t> keyCode = {},
                               std::optional<std::string> text = {}, Modifiers modifiers = {});
    static InputEvent touch(std::string type, std::vector<TouchPoint> points, Modifiers modifiers = {});

    // The params of a "dispatch_input" call: {"events": [...]}. When an event
    // cannot be written as JSON (a number that is not finite) the whole list
    // is dropped and "events" is the empty array.
    static JSONValue::Object params(const std::vector<InputEvent>& events);

    static constexpr auto jsonFields() {
        using Platform::Json::field;
        using E = InputEvent;
        return std::tuple{field("kind", &E::kind),
                          field("type", &E::type),
                          field("x", &E::x),
                          field("y", &E::y),
                          field("button", &E::button),
                          field("clickCount", &E::clickCount),
                          field("deltaX", &E::deltaX),
                          field("deltaY", &E::deltaY),
                          field("key", &E::key),
                          field("code", &E::code),
                          field("keyCode", &E::keyCode),
                          field("text", &E::text),
                          field("points", &E::points),
                          field("modifiers", &E::modifiers)};
    }
    friend bool operator==(const InputEvent& a, const InputEvent& b) {
        return Platform::Json::fieldsEqual(a, b);
    }
};

} // namespace Trellik

// A bare JSON string: "mouse", "wheel", "key" or "touch"; any other string fails.
template <> struct Platform::Json::Coder<Trellik::InputEvent::Kind> {
    static void encode(Value& out, Trellik::InputEvent::Kind kind);
    static Trellik::InputEvent::Kind decode(const Value& value, int depth = 0);
};
