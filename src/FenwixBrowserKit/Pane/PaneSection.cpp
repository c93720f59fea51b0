#include "FenwixBrowserKit/Pane/PaneSection.h"

namespace Fenwix {

std::string_view paneSectionLabel(PaneSection section) {
    switch (section) {
    case PaneSection::Server:
        return "Server Log";
    case PaneSection::Vitals:
        return "Vitals";
    case PaneSection::Blocking:
        return "Blocking";
    }
    return "";
}

std::optional<PaneSection> paneSectionNamed(std::string_view label) {
    for (PaneSection section : AllPaneSections) {
        if (paneSectionLabel(section) == label)
            return section;
    }
    return std::nullopt;
}

} // namespace Fenwix
