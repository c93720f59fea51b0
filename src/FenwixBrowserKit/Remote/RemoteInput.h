#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Remote/RemoteGeometry.h"
#include "TrellikProtocol/InputEvent.h"
#include "TrellikProtocol/Screencast.h"

namespace Fenwix {

// The input rules of a remote page's view, without a toolkit: the view hands
// over what GTK reported (the phase of a gesture, its point, the view's size,
// the frame's metadata, a key's name or characters and the held modifier
// bits) and gets back the events to send to the remote browser. Points are in
// the view's own logical pixels. One per view; main thread.
class RemoteInput {
  public:
    using Events = std::vector<Trellik::InputEvent>;
    using Metadata = std::optional<Trellik::ScreencastMetadata>;

    // A drag starts counting once the pointer moved this far from its press.
    static constexpr double DragThreshold = 4;
    // Points scrolled per wheel notch.
    static constexpr double WheelNotch = 40;

    // Modifier bits as the remote browser reads them.
    static constexpr int64_t Alt = Trellik::InputEvent::Modifiers::Option;
    static constexpr int64_t Control = Trellik::InputEvent::Modifiers::Control;
    static constexpr int64_t Super = Trellik::InputEvent::Modifiers::Command;
    static constexpr int64_t Shift = Trellik::InputEvent::Modifiers::Shift;

    // A key press: its hardware code (which identifies the physical key, so
    // that a repeat is told apart from a new press), the key's name as GDK
    // names keyvals ("Return", "ISO_Left_Tab", "a"), the characters it types
    // (empty for a dead key or a key that types none) and the modifier bits.
    struct KeyPress {
        uint32_t hardwareCode = 0;
        std::string name;
        std::string characters;
        int64_t modifiers = 0;
    };
    struct KeyResult {
        Events events;
        // Whether the press ends here; an unconsumed one goes on to the
        // application's shortcuts and menus.
        bool consumed = false;
    };

    // The primary button went down: a new gesture begins.
    void pressed();
    // The primary button went up without the drag threshold being crossed
    // since it went down: a left click at the mapped point, or nothing in the
    // margin. A release after a drag is no tap.
    Events tapped(RemoteGeometry::Point at, RemoteGeometry::Size view, const Metadata& metadata);
    // The pointer moved with the button down, `offset` away from `start`.
    Events dragUpdated(RemoteGeometry::Point start, RemoteGeometry::Point offset, RemoteGeometry::Size view,
                       const Metadata& metadata);
    // The button went up at `start` + `offset` after a drag.
    Events dragEnded(RemoteGeometry::Point start, RemoteGeometry::Point offset, RemoteGeometry::Size view,
                     const Metadata& metadata);
    // The pointer is over the view at `at`, or left it (none).
    Events hovered(std::optional<RemoteGeometry::Point> at, RemoteGeometry::Size view,
                   const Metadata& metadata);
    // A scroll of GTK's deltas (positive down and right), in wheel notches
    // or in surface pixels; none when the scroll is not the view's to take
    // (the pointer is outside the frame), so it goes on unchanged.
    std::optional<Events> scrolled(double dx, double dy, bool wheelUnits, RemoteGeometry::Size view,
                                   const Metadata& metadata);
    KeyResult keyPressed(const KeyPress& press);
    void keyReleased(uint32_t hardwareCode);
    // The view lost the keyboard focus: the keys held now send no release.
    void focusLost();

    bool isDragging() const { return m_dragging; }
    std::optional<RemoteGeometry::Point> hover() const { return m_hover; }

    // The row of a key that is sent by name: its `key` text and `keyCode`.
    struct NamedKey {
        const char* key;
        int64_t keyCode;
    };
    static std::optional<NamedKey> namedKey(const std::string& gdkName);

  private:
    bool m_crossed = false;
    bool m_dragging = false;
    std::optional<RemoteGeometry::Point> m_hover;
    std::set<uint32_t> m_keysDown;
};

} // namespace Fenwix
