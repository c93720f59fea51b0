#pragma once

#include <optional>
#include <string>
#include <string_view>

// The views name their icons by symbol ("arrow.down.circle"); this one table
// turns each into the freedesktop icon name that the icon theme draws. Every
// view goes through it, so one symbol looks the same everywhere.
namespace Fenwix::SymbolIcons {

// The freedesktop (symbolic) icon name of `symbol`, none for a symbol the table lacks.
std::optional<std::string> lookup(std::string_view symbol);

// The icon to show for `symbol`: its table entry, else the theme's "missing" icon,
// so a forgotten row shows up on screen instead of an empty space.
std::string iconName(std::string_view symbol);

} // namespace Fenwix::SymbolIcons
