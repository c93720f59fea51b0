#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The rules of the DevTools frontend's web view that need no web engine:
// the MIME types of its files, where its frames may go, which links leave
// for the default browser, and where its downloads are saved.
namespace Fenwix::FrontendRules {

inline constexpr std::string_view Scheme = "fenwix-devtools";
inline constexpr std::string_view StartPage = "fenwix-devtools://app/chii_app.html?ws=page";
inline constexpr std::string_view UnnamedDownload = "DevTools download";

// The MIME type of a served file: the frontend's own table by lower-cased
// extension, then shared-mime-info, else "application/octet-stream".
std::string mimeType(const std::filesystem::path& file);

// Whether a frame may show the URL: the frontend's own scheme, and for
// subframes about: and data: too. The main frame never leaves the frontend.
bool staysInFrontend(const std::optional<std::string>& url, bool isMainFrame);
// Whether the URL is a blob that the frontend made itself ("blob:fenwix-devtools://…"):
// the frontend saves files through links to such blobs, so their actions are
// allowed; as a main-frame document one is still refused at the response.
bool isFrontendBlob(const std::optional<std::string>& url);
// Whether a link that leaves the frontend goes to the default browser (http and https only).
bool opensExternally(const std::optional<std::string>& url);

// The name a download keeps: the last path component of the suggested name
// without NUL and control characters; "DevTools download" for an empty
// name, "." or "..".
std::string downloadName(std::string_view suggested);
// The first free file in `folder` for the name: the name itself, then the
// stem, a blank and 2, 3 ... before the extension.
std::filesystem::path downloadDestination(const std::filesystem::path& folder, std::string_view suggested);

} // namespace Fenwix::FrontendRules
