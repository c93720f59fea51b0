#include "FenwixBrowserKit/Shell/MenuLabel.h"

namespace Fenwix {

std::string menuLabel(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '_')
            out += '_';
    }
    return out;
}

} // namespace Fenwix
