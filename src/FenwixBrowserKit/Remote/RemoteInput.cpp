#include "FenwixBrowserKit/Remote/RemoteInput.h"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>

namespace Fenwix {

using RemoteGeometry::Point;
using RemoteGeometry::Size;
using Trellik::InputEvent;

std::optional<RemoteInput::NamedKey> RemoteInput::namedKey(const std::string& gdkName) {
    static constexpr std::array<std::pair<std::string_view, NamedKey>, 14> Table{{
        {"Return", {"Enter", 13}},
        {"BackSpace", {"Backspace", 8}},
        {"Delete", {"Delete", 46}},
        {"Tab", {"Tab", 9}},
        {"ISO_Left_Tab", {"Tab", 9}},
        {"Escape", {"Escape", 27}},
        {"Up", {"ArrowUp", 38}},
        {"Down", {"ArrowDown", 40}},
        {"Left", {"ArrowLeft", 37}},
        {"Right", {"ArrowRight", 39}},
        {"Home", {"Home", 36}},
        {"End", {"End", 35}},
        {"Page_Up", {"PageUp", 33}},
        {"Page_Down", {"PageDown", 34}},
    }};
    for (const auto& [name, row] : Table) {
        if (name == gdkName)
            return row;
    }
    return std::nullopt;
}

void RemoteInput::pressed() {
    m_crossed = false;
}

RemoteInput::Events RemoteInput::tapped(Point at, Size view, const Metadata& metadata) {
    if (m_crossed)
        return {};
    auto point = RemoteGeometry::pagePoint(at, view, metadata);
    if (!point)
        return {};
    return InputEvent::click(point->x, point->y);
}

RemoteInput::Events RemoteInput::dragUpdated(Point start, Point offset, Size view, const Metadata& metadata) {
    if (!m_crossed) {
        if (std::hypot(offset.x, offset.y) < DragThreshold)
            return {};
        m_crossed = true;
    }
    auto current = RemoteGeometry::pagePoint({start.x + offset.x, start.y + offset.y}, view, metadata);
    if (!current)
        return {};
    Events events;
    if (!m_dragging) {
        if (auto origin = RemoteGeometry::pagePoint(start, view, metadata))
            events.push_back(InputEvent::mouse("pressed", origin->x, origin->y, "left", 1));
    }
    m_dragging = true;
    events.push_back(InputEvent::mouse("moved", current->x, current->y, "left", 1));
    return events;
}

RemoteInput::Events RemoteInput::dragEnded(Point start, Point offset, Size view, const Metadata& metadata) {
    Events events;
    if (m_dragging) {
        if (auto end = RemoteGeometry::pagePoint({start.x + offset.x, start.y + offset.y}, view, metadata))
            events.push_back(InputEvent::mouse("released", end->x, end->y, "left", 1));
    }
    m_dragging = false;
    return events;
}

RemoteInput::Events RemoteInput::hovered(std::optional<Point> at, Size view, const Metadata& metadata) {
    m_hover = at;
    if (!at || m_dragging)
        return {};
    auto point = RemoteGeometry::pagePoint(*at, view, metadata);
    if (!point)
        return {};
    return {InputEvent::mouse("moved", point->x, point->y, "none", 0)};
}

std::optional<RemoteInput::Events> RemoteInput::scrolled(double dx, double dy, bool wheelUnits, Size view,
                                                         const Metadata& metadata) {
    if (!m_hover)
        return std::nullopt;
    auto point = RemoteGeometry::pagePoint(*m_hover, view, metadata);
    if (!point)
        return std::nullopt;
    const double factor = wheelUnits ? WheelNotch : 1.0;
    // GTK's deltas grow downwards, as the page's wheel deltas do.
    return Events{InputEvent::wheel(point->x, point->y, dx * factor, dy * factor)};
}

RemoteInput::KeyResult RemoteInput::keyPressed(const KeyPress& press) {
    // GTK 4 marks no repeats: a press of a key that is already down is one.
    if (!m_keysDown.insert(press.hardwareCode).second)
        return {};
    const InputEvent::Modifiers modifiers(press.modifiers & (Alt | Control | Super | Shift));
    if (auto named = namedKey(press.name)) {
        return {
            {InputEvent::keyEvent("down", named->key, std::nullopt, named->keyCode, std::nullopt, modifiers),
             InputEvent::keyEvent("up", named->key, std::nullopt, named->keyCode, std::nullopt, modifiers)},
            true};
    }
    // The desktop's shortcuts are Ctrl+… and Super+…: those presses belong
    // to the application's menus.
    if (press.modifiers & (Control | Super))
        return {};
    if (press.characters.empty())
        return {};
    return {
        {InputEvent::keyEvent("down", press.characters, std::nullopt, std::nullopt, press.characters,
                              modifiers),
         InputEvent::keyEvent("up", press.characters, std::nullopt, std::nullopt, std::nullopt, modifiers)},
        true};
}

void RemoteInput::keyReleased(uint32_t hardwareCode) {
    m_keysDown.erase(hardwareCode);
}

void RemoteInput::focusLost() {
    m_keysDown.clear();
}

} // namespace Fenwix
