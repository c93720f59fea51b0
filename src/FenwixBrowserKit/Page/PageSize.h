#pragma once

namespace Fenwix {

// The size a page is shown at, in CSS pixels.
struct PageSize {
    double width = 0;
    double height = 0;
    bool operator==(const PageSize&) const = default;
};

} // namespace Fenwix
