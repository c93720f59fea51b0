#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The texts of the URL blocking view: its comma-separated field and what its
// buttons and count read for the list the page has in force.
namespace Fenwix::BlockingEdit {

// The patterns of the field: split at every comma, empty pieces dropped,
// spaces and tabs trimmed from each piece. A piece of blanks only stays as an
// empty pattern; the page drops it.
std::vector<std::string> patterns(std::string_view text);
// What the field reads when the view is shown: the list in force, joined with ", ".
std::string fieldText(const std::vector<std::string>& inForce);
// "Block" while nothing is blocked, "Update" otherwise.
std::string applyTitle(const std::vector<std::string>& inForce);
// "Blocking 2" for two patterns in force.
std::string countText(size_t count);

} // namespace Fenwix::BlockingEdit
