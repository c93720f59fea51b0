#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

// The scheme "fenwix-devtools", which serves the DevTools frontend's files.
// WebKitGTK registers schemes per web context, so it is registered once, as
// secure, CORS-enabled and display-isolated (web pages cannot embed it), and
// answers only the frontend views that were added here.
namespace Fenwix::FrontendFiles {

enum class Failure { BadURL, FileDoesNotExist };
struct Served {
    std::string bytes;
    std::string mimeType;
};
struct Answer {
    std::optional<Served> served;
    Failure failure = Failure::FileDoesNotExist;
};

// The answer for a request URI with the frontend folder `root` (none when
// the resources lack it): the host, query and fragment play no part.
Answer respond(const std::optional<std::filesystem::path>& root, std::string_view uri);

// Registers the scheme (once) and serves `view` from `root` until removed.
void addFrontend(WebKitWebView* view, std::optional<std::filesystem::path> root);
void removeFrontend(WebKitWebView* view);

} // namespace Fenwix::FrontendFiles
