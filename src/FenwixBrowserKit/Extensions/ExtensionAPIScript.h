#pragma once

#include <string>

namespace Fenwix {

class WebExtensionContext;

// The page scripts that give an extension its `chrome` and `browser` objects.
namespace ExtensionAPIScript {

// The name of the context's message handler, registered in its script world
// only: the name says which extension calls.
std::string handlerName(const WebExtensionContext& context);

// For the extension's script world (content scripts and the extension's own
// pages): the API over the message handler, and in the extension's own pages
// a relay for the page world's calls.
std::string worldScript(const WebExtensionContext& context);

// For the page world of the extension's own pages (background, popup,
// options): the API over the relay, and importScripts for a classic worker.
std::string pageScript(const WebExtensionContext& context);

// The background page of a worker or of "scripts": classic scripts in order,
// or the worker as a module.
std::string backgroundPage(const WebExtensionContext& context);

// The path the scheme serves the background page at.
inline constexpr const char* BackgroundPagePath = "/_generated_background_page.html";

} // namespace ExtensionAPIScript

} // namespace Fenwix
