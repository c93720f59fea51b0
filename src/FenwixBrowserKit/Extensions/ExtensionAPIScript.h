#pragma once

#include <string>

namespace Fenwix {

class WebExtensionContext;

// The page scripts that give an extension its `chrome` and `browser` objects.
namespace ExtensionAPIScript {

// The names of the context's two message handlers: the content scripts' one,
// registered in their script world, which answers storage and events only;
// and its own pages' one, registered in a world of their own where only the
// relay runs. The names say which extension calls.
std::string handlerName(const WebExtensionContext& context);
std::string pageHandlerName(const WebExtensionContext& context);

// For the content scripts' world: the API over the content scripts' handler.
std::string contentScript(const WebExtensionContext& context);

// For the relay's world in the extension's own pages: carries the page
// world's calls to the pages' handler and its answers back.
std::string relayScript(const WebExtensionContext& context);

// For the page world of the extension's own pages (background, popup,
// options): the API over the relay, and importScripts for a classic worker.
std::string pageScript(const WebExtensionContext& context);

// The background page of a worker or of "scripts": classic scripts in order,
// or the worker as a module.
std::string backgroundPage(const WebExtensionContext& context);

// Marks an answer given after the call has returned in the browser: it comes
// to the page as a refusal whose message is this mark and the answer's JSON.
inline constexpr const char* LaterAnswerMark = "fenwix-later-answer:";

// The path the scheme serves the background page at.
inline constexpr const char* BackgroundPagePath = "/_generated_background_page.html";

} // namespace ExtensionAPIScript

} // namespace Fenwix
