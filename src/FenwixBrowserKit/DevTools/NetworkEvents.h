#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "FenwixBrowserKit/DevTools/DocumentResponse.h"
#include "TrellikProtocol/Records.h"

// The DevTools network events of the loads that the page's agent client
// recorded: the in-page DevTools agent only sees the requests it hooks
// itself, so the frontend's Network panel gets the others from these.
namespace Fenwix::NetworkEvents {

// Every event carries this loader id; request ids are "fenwix-" and a number.
inline constexpr std::string_view LoaderID = "fenwix";
inline constexpr std::string_view RequestIDPrefix = "fenwix-";

// Network.requestWillBeSent, Network.responseReceived and
// Network.loadingFinished of one load, or nothing for a load without a URL.
// The document response counts only for a load whose initiator is "document".
std::vector<nlohmann::json> eventsFor(const Trellik::NetworkRequest& entry,
                                      const std::optional<DocumentResponse>& document,
                                      const std::string& requestID);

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
