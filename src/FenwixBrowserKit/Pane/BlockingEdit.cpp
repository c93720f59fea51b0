#include "FenwixBrowserKit/Pane/BlockingEdit.h"

namespace Fenwix::BlockingEdit {

namespace {

// Only spaces and tabs: the page trims every other blank itself.
std::string trimmedSpacesAndTabs(std::string_view piece) {
    const auto first = piece.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = piece.find_last_not_of(" \t");
    return std::string(piece.substr(first, last - first + 1));
}

} // namespace

std::vector<std::string> patterns(std::string_view text) {
    std::vector<std::string> list;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            comma = text.size();
        std::string_view piece = text.substr(start, comma - start);
        if (!piece.empty())
            list.push_back(trimmedSpacesAndTabs(piece));
        start = comma + 1;
    }
    return list;
}

std::string fieldText(const std::vector<std::string>& inForce) {
    std::string text;
    for (size_t i = 0; i < inForce.size(); ++i)
        text += (i ? ", " : "") + inForce[i];
    return text;
}

std::string applyTitle(const std::vector<std::string>& inForce) {
    return inForce.empty() ? "Block" : "Update";
}

std::string countText(size_t count) {
    return "Blocking " + std::to_string(count);
}

} // namespace Fenwix::BlockingEdit
