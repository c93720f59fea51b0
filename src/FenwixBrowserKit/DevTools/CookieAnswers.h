#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Platform/GLibPtr.h"
#include "Platform/Task.h"

typedef struct _WebKitWebView WebKitWebView;

// The DevTools cookie methods, answered from the page's own cookie store and
// only for the page's own site.
namespace Fenwix::CookieAnswers {

bool isCookieMethod(std::string_view method);
// Whether the page has a cookie store to answer from.
bool hasStore(WebKitWebView* page);
// The result of a cookie method; nothing when the page has no store (the
// page's agent may answer then).
Platform::Task<std::optional<nlohmann::json>> answer(Platform::GRef<WebKitWebView> page, std::string method,
                                                     nlohmann::json params);

} // namespace Fenwix::CookieAnswers
