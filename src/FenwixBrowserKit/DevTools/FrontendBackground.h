#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace Fenwix::FrontendBackground {

// Keeps the frontend's under-page background the window's (rather than the
// engine's white) as the style changes between light and dark.
void follow(WebKitWebView* view);

} // namespace Fenwix::FrontendBackground
