#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "FenwixBrowserKit/DevTools/NetworkLoad.h"

// The DevTools network events of the page's loads as the web engine reports
// them: the frontend's Network panel lists every load from these, under
// request ids of the browser's own.
namespace Fenwix::NetworkEvents {

// Every event carries this loader id; request ids are "fenwix-" and a number.
inline constexpr std::string_view LoaderID = "fenwix";
inline constexpr std::string_view RequestIDPrefix = "fenwix-";

// What the frontend has been told of one load so far.
struct Progress {
    // Network.requestWillBeSent events: one for the request, one per redirect.
    size_t requests = 0;
    bool response = false;
    bool ended = false;
};

// The events of `load` that the frontend has not had yet, in order
// (requestWillBeSent, one more per redirect, responseReceived, then
// loadingFinished or loadingFailed), and notes them in `progress`.
std::vector<nlohmann::json> eventsDue(const NetworkLoad& load, const std::string& requestID,
                                      Progress& progress);

// The frontend's resource type of a load: by the destination the engine
// names in the request (Sec-Fetch-Dest), else by what the request accepts,
// the response's MIME type and the address ("Other" when none tells).
std::string loadType(const NetworkLoad& load);

// The frontend's resource type ("Document", "Image", ... "Other") from the
// page's initiator type name and the load's URL.
std::string resourceType(std::string_view initiator, std::string_view url);
// The MIME type that the system knows for the URL's extension, else one by
// resource type ("text/html", "text/css", "text/javascript"), else "".
std::string guessedMimeType(std::string_view type, std::string_view url);
// {"type": "parser", "url": page} for a parser-made load of a known page,
// else {"type": "other"}.
nlohmann::json protocolInitiator(std::string_view initiator, const std::optional<std::string>& page);
// The reason phrase of an HTTP status, each word capitalised; "" for 0.
std::string statusText(int64_t status);
// The lower-cased extension of the URL's path; "" when the URL does not parse.
std::string pathExtension(std::string_view url);

} // namespace Fenwix::NetworkEvents
