#pragma once

#include <string>
#include <string_view>

namespace Fenwix {

// Converts the inline Markdown of one block text (emphasis, strong emphasis,
// code spans, links, autolinks and backslash escapes) to Pango markup. Every
// piece of text is escaped, so "<" or "&" in a help text never breaks or
// injects markup; whatever does not convert shows as written. A link keeps
// its target only when isHelpLinkTarget() accepts it: any other link shows
// its label as plain text, and an autolink of another scheme shows as written.
// Linear in the text, by CommonMark's delimiter rules, in time and memory.
std::string inlineMarkup(std::string_view text);

// An http or https address with a host, and no blank or control character:
// the only links the help hands to the system.
bool isWebAddress(std::string_view url);

// A target that a help text may link to: a web address, or a reference inside
// the help (a path, query or fragment with neither scheme nor host, such as
// "/docs/pairing" or "#top"). Never "javascript:", "file:" and the like.
bool isHelpLinkTarget(std::string_view target);

} // namespace Fenwix
