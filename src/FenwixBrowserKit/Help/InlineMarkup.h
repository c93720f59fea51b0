#pragma once

#include <string>
#include <string_view>

namespace Fenwix {

// Converts the inline Markdown of one block text (emphasis, strong emphasis,
// code spans, links, autolinks and backslash escapes) to Pango markup. Every
// piece of text is escaped, so "<" or "&" in a help text never breaks or
// injects markup; whatever does not convert shows as written. Linear in the
// text, by CommonMark's delimiter rules.
std::string inlineMarkup(std::string_view text);

} // namespace Fenwix
