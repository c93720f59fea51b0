#pragma once

namespace Fenwix {

// The sizes a page can be emulated at, in points. Beyond these a page is no
// use to anyone and its backing surfaces get large enough to hurt.
struct PageSizeLimits {
    static constexpr double MinWidth = 200;
    static constexpr double MaxWidth = 4096;
    static constexpr double MinHeight = 200;
    static constexpr double MaxHeight = 8192;
};

} // namespace Fenwix
