#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace Fenwix {

// The sections of the server pane, in the order of its picker.
enum class PaneSection { Server, Vitals, Blocking };

constexpr std::array<PaneSection, 3> AllPaneSections{PaneSection::Server, PaneSection::Vitals,
                                                     PaneSection::Blocking};

// The label of a section's segment ("Server Log", "Vitals", "Blocking").
std::string_view paneSectionLabel(PaneSection section);
// The section whose label is `label` exactly; none for any other text.
std::optional<PaneSection> paneSectionNamed(std::string_view label);

} // namespace Fenwix
