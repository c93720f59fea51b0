#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "Platform/Json.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace Fenwix {

// The "Add to Fenwix Browser" button on the store site's extension pages: a
// script in a world of its own that posts the page's extension id and name,
// and the checks a message passes before it becomes a store request.
class ChromeStorePage {
  public:
    static constexpr std::string_view WorldName = "fenwix-chrome-store";
    static constexpr std::string_view HandlerName = "fenwixChromeStore";
    static constexpr size_t MaxNameLength = 120;

    // The page script for the store site's host.
    static std::string script(std::string_view storeHost);

    // The request a message asks for, or nothing when any check fails. The
    // message is what the script posts: {"id", "name", "frame": {"top",
    // "origin", "href"}}; `viewURI` is the view's current address when known.
    static std::optional<WebExtensions::StoreRequest> handle(const Platform::Json::Value& message,
                                                             const std::optional<std::string>& viewURI);

    // Adds the script and the handler to `manager`; requests go to `extensions`.
    static void install(WebKitUserContentManager* manager, WebExtensions& extensions);
    // Lets the handler compare with `view`'s address (the view of `manager`).
    static void bindView(WebKitWebView* view);
};

namespace ChromeWebStore {
// The id a store page's address names: the store site's host, and an id as
// the last path component.
std::optional<std::string> idFromURL(std::string_view url);
} // namespace ChromeWebStore

} // namespace Fenwix
