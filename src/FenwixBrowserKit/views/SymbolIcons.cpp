#include "FenwixBrowserKit/views/SymbolIcons.h"

#include <array>
#include <utility>

namespace Fenwix::SymbolIcons {
namespace {

constexpr const char* MissingIcon = "image-missing";

// Symbolic names, so that the theme recolours them with the text colour and
// the views' colour classes apply.
constexpr std::array<std::pair<std::string_view, std::string_view>, 29> Table{{
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"arrow.down.circle", "folder-download-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"chevron.down", "go-down-symbolic"},
    {"chevron.left", "go-previous-symbolic"},
    {"chevron.right", "go-next-symbolic"},
    {"chevron.up", "go-up-symbolic"},
    {"clock", "document-open-recent-symbolic"},
    {"desktopcomputer", "video-display-symbolic"},
    {"doc", "text-x-generic-symbolic"},
    {"doc.fill", "x-office-document-symbolic"},
    {"exclamationmark.bubble.fill", "dialog-question-symbolic"},
    {"exclamationmark.triangle", "dialog-warning-symbolic"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    {"eye.slash.fill", "view-conceal-symbolic"},
    {"globe", "network-workgroup-symbolic"},
    {"laptopcomputer", "computer-symbolic"},
    {"lock.fill", "changes-prevent-symbolic"},
    {"magnifyingglass", "system-search-symbolic"},
    {"network", "network-server-symbolic"},
    {"plus", "list-add-symbolic"},
    {"qrcode", "network-transmit-receive-symbolic"},
    {"safari", "web-browser-symbolic"},
    {"square.and.arrow.up", "send-to-symbolic"},
    {"square.on.square", "view-paged-symbolic"},
    {"star.fill", "starred-symbolic"},
    {"xmark", "window-close-symbolic"},
    {"xmark.circle", "process-stop-symbolic"},
    {"xmark.circle.fill", "process-stop-symbolic"},
}};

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
