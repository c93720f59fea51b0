#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "Platform/Error.h"
#include "Platform/GLibPtr.h"
#include "Platform/Task.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebResource WebKitWebResource;

// The page methods the browser answers itself, measured or fetched in the
// page (a null page answers with the method's failure).
namespace Fenwix::PageAnswers {

// "Network.getResponseBody" of one of the page's own loads: the body fetched
// again in the page, with its credentials and from its cache where it can.
Platform::Task<Platform::Result<nlohmann::json>> responseBody(Platform::GRef<WebKitWebView> page,
                                                              std::string url);

// "Network.getResponseBody" of a load the engine reported: the body as the
// engine got it, which it keeps while the document lives; failing that, the
// body fetched again as above.
Platform::Task<Platform::Result<nlohmann::json>>
engineBody(Platform::GRef<WebKitWebView> page, Platform::GRef<WebKitWebResource> resource, std::string url);

// "Page.getLayoutMetrics" from the page's own measurements.
Platform::Task<Platform::Result<nlohmann::json>> layoutMetrics(Platform::GRef<WebKitWebView> page);

// The part of a whole-page screenshot (Base64 PNG) that a clip in view units
// covers, as {"data": Base64 PNG}; `viewWidth` is the page's width on screen.
Platform::Result<nlohmann::json> clippedScreenshot(const std::string& captured, const nlohmann::json& clip,
                                                   int viewWidth);

} // namespace Fenwix::PageAnswers
