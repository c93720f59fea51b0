#include <glib.h>

#include "FenwixBrowserKit/Extensions/ChromeStorePage.h"
#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "Platform/GLibPtr.h"

namespace Fenwix {

namespace {

std::string jsString(std::string_view text) {
    return Platform::Json::Value(std::string(text)).dump();
}

// The first `count` characters of valid UTF-8 `text`.
std::string firstCharacters(const std::string& text, size_t count) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return {};
    if (static_cast<size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size()))) <= count)
        return text;
    const char* end = g_utf8_offset_to_pointer(text.data(), static_cast<glong>(count));
    return std::string(text.data(), end);
}

} // namespace

std::optional<std::string> ChromeWebStore::idFromURL(std::string_view url) {
    Platform::GErrorOut error;
    auto uri = Platform::adoptGRef(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, error.out()));
    if (!uri)
        return std::nullopt;
    std::optional<std::string> id;
    const char* host = g_uri_get_host(uri.get());
    std::string path = g_uri_get_path(uri.get());
    if (host && host == endpoints().storeSiteHost) {
        auto slash = path.rfind('/');
        std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
        if (isValidID(last))
            id = last;
    }
    return id;
}

std::string ChromeStorePage::script(std::string_view storeHost) {
    return "(() => {\n"
           "  if (location.host !== " +
           jsString(storeHost) + R"() return;
  const buttonID = "fenwix-add-extension";
  const labels = ["add to chrome", "switch to chrome", "get chrome", "remove from chrome"];
  const idFromPath = () => {
    const match = /\/detail\/(?:[^/]+\/)?([a-p]{32})/.exec(location.pathname);
    return match ? match[1] : null;
  };
  const post = (id) => {
    const heading = document.querySelector("h1");
    window.webkit.messageHandlers.fenwixChromeStore.postMessage({
      id,
      name: heading ? heading.textContent.trim() : "",
      frame: { top: window === window.top, origin: location.origin, href: location.href },
    });
  };
  const place = () => {
    const id = idFromPath();
    let button = document.getElementById(buttonID);
    if (!id) {
      if (button) button.remove();
      return;
    }
    if (button && button.dataset.id === id && button.isConnected) return;
    if (button) button.remove();
    button = document.createElement("button");
    button.id = buttonID;
    button.dataset.id = id;
    button.textContent = "Add to Fenwix Browser";
    button.setAttribute("style",
      "all:initial;font:600 14px -apple-system,system-ui,sans-serif;color:#fff;background:#4f8a12;" +
      "border-radius:18px;padding:9px 18px;cursor:pointer;box-shadow:0 2px 8px rgba(0,0,0,.25);");
    button.addEventListener("click", () => post(id));
    const own = Array.from(document.getElementsByTagName("button")).find((b) => {
      const text = (b.textContent || "").toLowerCase();
      return labels.some((label) => text.includes(label));
    });
    if (own && own.parentNode) {
      button.style.marginLeft = "12px";
      own.after(button);
    } else {
      button.style.position = "fixed";
      button.style.top = "16px";
      button.style.right = "16px";
      button.style.zIndex = "2147483647";
      document.documentElement.appendChild(button);
    }
  };
  place();
  setInterval(place, 1000);
})();
)";
}

std::optional<WebExtensions::StoreRequest>
ChromeStorePage::handle(const Platform::Json::Value& message, const std::optional<std::string>& viewURI) {
    if (!message.is_object())
        return std::nullopt;
    auto frame = message.find("frame");
    if (frame == message.end() || !frame->is_object())
        return std::nullopt;
    auto top = frame->find("top");
    if (top == frame->end() || !top->is_boolean() || !top->get<bool>())
        return std::nullopt;
    // location.origin of an https page on the default port: no port written.
    auto origin = frame->find("origin");
    if (origin == frame->end() || !origin->is_string() ||
        origin->get<std::string>() != "https://" + ChromeWebStore::endpoints().storeSiteHost)
        return std::nullopt;
    auto id = message.find("id");
    if (id == message.end() || !id->is_string() || !ChromeWebStore::isValidID(id->get<std::string>()))
        return std::nullopt;
    std::optional<std::string> pageURL;
    if (auto href = frame->find("href");
        href != frame->end() && href->is_string() && !href->get<std::string>().empty())
        pageURL = href->get<std::string>();
    else
        pageURL = viewURI;
    if (!pageURL || ChromeWebStore::idFromURL(*pageURL) != id->get<std::string>())
        return std::nullopt;
    // The view's own address must name the same extension: the script's
    // report of its frame is only as good as the page it runs in.
    if (viewURI && ChromeWebStore::idFromURL(*viewURI) != id->get<std::string>())
        return std::nullopt;
    std::string name;
    if (auto n = message.find("name"); n != message.end() && n->is_string())
        name = firstCharacters(n->get<std::string>(), MaxNameLength);
    return WebExtensions::StoreRequest{id->get<std::string>(), name};
}

} // namespace Fenwix
