#pragma once

#include <string>

#include "FenwixBrowserKit/Page/PageSize.h"

// The device frame around a page shown at a device's size: what dragging its
// handles asks for, its caption and its cursors.
namespace Fenwix {

struct ResizeHandle {
    bool horizontal = false;
    bool vertical = false;
};
// The size a drag asks for: from the size at its start and its whole
// translation, twice the translation along each axis the handle changes
// (the card stays centred, so the edge follows the pointer).
PageSize dragSize(const PageSize& start, double dx, double dy, ResizeHandle handle);
// The caption under the card: "390 × 844", fractions dropped.
std::string sizeCaption(const PageSize& size);
// The cursor name of a handle.
const char* handleCursor(ResizeHandle handle);

} // namespace Fenwix
