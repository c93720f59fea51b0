#include "FenwixBrowserKit/Widgets/SymbolIcons.h"

#include <array>
#include <utility>

namespace Fenwix::SymbolIcons {
namespace {

constexpr const char* MissingIcon = "image-missing";

// Symbolic names, so that the theme recolours them with the text colour and
// the views' colour classes apply.
constexpr auto Table = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"arrow.down.circle", "folder-download-symbolic"},
    {"book", "user-bookmarks-symbolic"},
    {"checkmark", "object-select-symbolic"},
    {"checkmark.shield", "security-high-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"chevron.down", "go-down-symbolic"},
    {"chevron.left", "go-previous-symbolic"},
    {"chevron.right", "go-next-symbolic"},
    {"chevron.up", "go-up-symbolic"},
    {"circle.fill", "media-record-symbolic"},
    {"circle.lefthalf.filled", "preferences-desktop-appearance-symbolic"},
    {"clock", "document-open-recent-symbolic"},
    {"desktopcomputer", "video-display-symbolic"},
    {"desktopcomputer.trianglebadge.exclamationmark", "computer-fail-symbolic"},
    {"doc", "text-x-generic-symbolic"},
    {"doc.fill", "x-office-document-symbolic"},
    {"doc.on.doc", "edit-copy-symbolic"},
    {"dot.radiowaves.left.and.right", "network-transmit-receive-symbolic"},
    {"exclamationmark.bubble.fill", "dialog-question-symbolic"},
    {"exclamationmark.triangle", "dialog-warning-symbolic"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    {"eye.fill", "view-reveal-symbolic"},
    {"eye.slash", "view-conceal-symbolic"},
    {"eye.slash.fill", "view-conceal-symbolic"},
    {"folder", "folder-symbolic"},
    {"folder.badge.plus", "folder-new-symbolic"},
    {"folder.fill", "folder-symbolic"},
    {"globe", "web-browser-symbolic"},
    {"hand.raised", "dialog-error-symbolic"},
    {"info.circle", "dialog-information-symbolic"},
    {"ipad", "computer-apple-ipad-symbolic"},
    {"iphone", "phone-apple-iphone-symbolic"},
    {"laptopcomputer", "computer-symbolic"},
    {"lightbulb", "keyboard-brightness-symbolic"},
    {"list.bullet", "view-list-bullet-symbolic"},
    {"list.star", "view-list-symbolic"},
    {"lock.fill", "changes-prevent-symbolic"},
    {"lock.open", "changes-allow-symbolic"},
    {"macwindow.on.rectangle", "window-new-symbolic"},
    {"magnifyingglass", "system-search-symbolic"},
    {"moon.fill", "weather-clear-night-symbolic"},
    {"network", "network-server-symbolic"},
    {"nosign", "action-unavailable-symbolic"},
    {"pause.circle", "media-playback-pause-symbolic"},
    {"pause.circle.fill", "media-playback-pause-symbolic"},
    {"photo", "image-x-generic-symbolic"},
    {"plus", "list-add-symbolic"},
    {"puzzlepiece.extension", "application-x-addon-symbolic"},
    {"puzzlepiece.extension.fill", "application-x-addon-symbolic"},
    {"qrcode", "insert-link-symbolic"},
    {"rectangle.bottomhalf.inset.filled", "go-bottom-symbolic"},
    {"rectangle.lefthalf.inset.filled", "sidebar-show-symbolic"},
    {"rectangle.righthalf.inset.filled", "sidebar-show-right-symbolic"},
    {"safari", "web-browser-symbolic"},
    {"server.rack", "network-server-symbolic"},
    {"sparkles", "starred-symbolic"},
    {"square.and.arrow.up", "send-to-symbolic"},
    {"square.on.square", "view-paged-symbolic"},
    {"star", "non-starred-symbolic"},
    {"star.fill", "starred-symbolic"},
    {"star.slash", "semi-starred-symbolic"},
    {"sun.max.fill", "weather-clear-symbolic"},
    {"terminal", "utilities-terminal-symbolic"},
    {"wrench.and.screwdriver", "applications-engineering-symbolic"},
    {"xmark", "window-close-symbolic"},
    {"xmark.circle", "process-stop-symbolic"},
    {"xmark.circle.fill", "process-stop-symbolic"},
    {"xmark.octagon.fill", "dialog-error-symbolic"},
});

} // namespace

std::optional<std::string> lookup(std::string_view symbol) {
    for (const auto& [name, icon] : Table) {
        if (name == symbol)
            return std::string(icon);
    }
    return std::nullopt;
}

std::string iconName(std::string_view symbol) {
    return lookup(symbol).value_or(MissingIcon);
}

} // namespace Fenwix::SymbolIcons
