#pragma once

#include <string>
#include <string_view>

namespace Fenwix {

// A label for a menu item built from data: every "_" doubled, since a single
// one would mark the next letter as the mnemonic and vanish.
std::string menuLabel(std::string_view text);

} // namespace Fenwix
