#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Platform/GLibPtr.h"
#include "Platform/Task.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _JSCValue JSCValue;
typedef struct _GVariant GVariant;

// Script calls into a web view for the DevTools: the bridge's fire-and-forget
// messages and the awaited calls behind the browser's own answers.
namespace Fenwix::ViewScripts {

// A one-entry argument map {name: text} (floating).
GVariant* oneTextArgument(const char* name, std::string_view text);

// Starts a script with the one text argument "m" and forgets it: neither its
// result nor its failure matters.
void startScript(WebKitWebView* view, const char* body, std::string_view argument, const char* world);

// A script's end, read out of the engine as soon as it came: the engine's
// values live only as long as the call that gives them, never across a wait.
struct ScriptOutcome {
    // The value as JSON (see fromJSC).
    nlohmann::json value;
    std::optional<std::string> error;
};
// Calls `body` as an async function in `world` (the page's own when null);
// takes the floating `arguments`.
Platform::Task<ScriptOutcome> runScript(Platform::GRef<WebKitWebView> view, const char* body,
                                        GVariant* arguments, const char* world);

// A script's value as JSON; null for undefined, null and anything unreadable.
nlohmann::json fromJSC(JSCValue* value);

} // namespace Fenwix::ViewScripts
