#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Task.h"

typedef struct _WebKitWebView WebKitWebView;

namespace Fenwix {

// Runs the favicon script in the page shown by `view` (main frame, the
// isolated script world) and answers the icon's bytes; none for a page that
// is not on http or https, when the script fails or finds nothing usable.
// Cancelling `token` (the page shutting down or moving on) answers none at
// once. Main thread.
Platform::Task<std::optional<std::vector<uint8_t>>>
fetchFavicon(WebKitWebView* view, std::optional<Platform::CancellationToken> token = std::nullopt);

} // namespace Fenwix
