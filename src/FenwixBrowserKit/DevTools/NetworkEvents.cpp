#include "FenwixBrowserKit/DevTools/NetworkEvents.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "Platform/GLibPtr.h"
#include "Platform/Unicode.h"

namespace Fenwix::NetworkEvents {

namespace {

using nlohmann::json;

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> names) {
    for (auto name : names)
        if (value == name)
            return true;
    return false;
}

} // namespace

std::string pathExtension(std::string_view url) {
    std::string text(url);
    const auto uri = Platform::adoptGRef(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri)
        return {};
    std::string path = g_uri_get_path(uri.get());
    size_t slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size())
        return {};
    return Platform::Unicode::asciiLowercased(last.substr(dot + 1));
}

std::string resourceType(std::string_view initiator, std::string_view url) {
    std::string ext = pathExtension(url);
    if (isOneOf(initiator, {"document", "iframe", "frame"}))
        return "Document";
    if (isOneOf(initiator, {"img", "image"}))
        return "Image";
    if (initiator == "script")
        return "Script";
    if (isOneOf(initiator, {"video", "audio", "track"}))
        return "Media";
    if (ext == "css")
        return "Stylesheet";
    if (isOneOf(ext, {"js", "mjs"}))
        return "Script";
    if (isOneOf(ext, {"png", "jpg", "jpeg", "gif", "webp", "avif", "svg", "ico", "bmp", "heic"}))
        return "Image";
    if (isOneOf(ext, {"woff", "woff2", "ttf", "otf", "eot"}))
        return "Font";
    if (isOneOf(ext, {"mp4", "webm", "mov", "m4v", "mp3", "m4a", "ogg", "wav", "aac", "flac"}))
        return "Media";
    if (ext == "wasm")
        return "Wasm";
    if (ext == "webmanifest" || Platform::Unicode::asciiLowercased(url).ends_with("manifest.json"))
        return "Manifest";
    if (initiator == "link")
        return "Stylesheet";
    return "Other";
}

std::string guessedMimeType(std::string_view type, std::string_view url) {
    std::string ext = pathExtension(url);
    if (!ext.empty()) {
        std::string name = "file." + ext;
        gboolean uncertain = FALSE;
        Platform::GOwnedString guessed(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
        if (guessed && !uncertain && !g_content_type_is_unknown(guessed.get())) {
            Platform::GOwnedString mime(g_content_type_get_mime_type(guessed.get()));
            if (mime && *mime.get())
                return mime.get();
        }
    }
    if (type == "Document")
        return "text/html";
    if (type == "Stylesheet")
        return "text/css";
    if (type == "Script")
        return "text/javascript";
    return {};
}

json protocolInitiator(std::string_view initiator, const std::optional<std::string>& page) {
    if (page && !page->empty() &&
        isOneOf(initiator, {"link", "img", "image", "script", "css", "iframe", "frame", "video", "audio",
                            "track", "input", "body", "embed", "object", "source", "use"}))
        return json{{"type", "parser"}, {"url", *page}};
    return json{{"type", "other"}};
}

std::string statusText(int64_t status) {
    if (status == 0 || status < 0 || status > 999)
        return {};
    const char* phrase = soup_status_get_phrase(unsigned(status));
    std::string text = phrase ? phrase : "";
    bool wordStart = true;
    for (auto& c : text) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            if (wordStart)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            wordStart = false;
        } else {
            wordStart = c == ' ' || c == '-';
        }
    }
    return text;
}

namespace {

std::string lowered(std::string_view text) {
    return Platform::Unicode::asciiLowercased(std::string(text));
}

// The destination the engine names in the request, as the name of the
// element or call that makes such a load (the initiator types of the
// frontend's protocol): "" when the engine names none.
std::string_view destinationInitiator(std::string_view destination) {
    static constexpr std::pair<std::string_view, std::string_view> names[] = {
        {"style", "link"},    {"script", "script"}, {"image", "img"},     {"font", "css"},
        {"iframe", "iframe"}, {"frame", "frame"},   {"audio", "audio"},   {"video", "video"},
        {"track", "track"},   {"embed", "embed"},   {"object", "object"},
    };
    for (const auto& [name, initiator] : names)
        if (destination == name)
            return initiator;
    return {};
}

json headersObject(const NetworkLoad::Headers& headers) {
    // The protocol's headers are an object: a name given twice joins its values by a line feed.
    json object = json::object();
    for (const auto& [name, value] : headers) {
        auto found = object.find(name);
        if (found == object.end())
            object[name] = value;
        else
            *found = found->get<std::string>() + "\n" + value;
    }
    return object;
}

json responseObject(const NetworkLoad::Response& response, std::string_view type) {
    std::string mimeType =
        response.mimeType.empty() ? guessedMimeType(type, response.url) : response.mimeType;
    return json{{"url", response.url},
                {"status", response.status},
                {"statusText", statusText(response.status)},
                {"headers", headersObject(response.headers)},
                {"mimeType", mimeType},
                {"connectionReused", false},
                {"connectionId", 0},
                {"encodedDataLength", std::max<int64_t>(response.contentLength, 0)},
                {"fromDiskCache", false},
                {"protocol", ""},
                {"securityState", "unknown"}};
}

} // namespace

std::string loadType(const NetworkLoad& load) {
    if (load.mainResource)
        return "Document";
    static constexpr std::pair<std::string_view, std::string_view> destinations[] = {
        {"document", "Document"},
        {"iframe", "Document"},
        {"frame", "Document"},
        {"style", "Stylesheet"},
        {"script", "Script"},
        {"worker", "Script"},
        {"sharedworker", "Script"},
        {"serviceworker", "Script"},
        {"audioworklet", "Script"},
        {"paintworklet", "Script"},
        {"image", "Image"},
        {"font", "Font"},
        {"audio", "Media"},
        {"video", "Media"},
        {"track", "Media"},
        {"manifest", "Manifest"},
        {"report", "CSPViolationReport"},
        // What fetch() and XMLHttpRequest load; the engine does not tell the two apart.
        {"empty", "Fetch"},
    };
    const std::string destination = lowered(load.requestHeader("Sec-Fetch-Dest"));
    for (const auto& [name, type] : destinations)
        if (destination == name)
            return std::string(type);
    // The engine names destinations only for origins it trusts (https, the
    // loopback): elsewhere what the request accepts tells the engine's own
    // loads of styles, images and documents, and the response the rest.
    const std::string accept = lowered(load.requestHeader("Accept"));
    if (accept.starts_with("text/css"))
        return "Stylesheet";
    if (accept.starts_with("image/"))
        return "Image";
    if (accept.starts_with("text/html"))
        return "Document";
    if (load.response) {
        const std::string mime = lowered(load.response->mimeType);
        if (mime == "text/css")
            return "Stylesheet";
        if (mime.find("javascript") != std::string::npos || mime.find("ecmascript") != std::string::npos)
            return "Script";
        if (mime.starts_with("image/"))
            return "Image";
        if (mime.starts_with("font/") || mime.starts_with("application/font-") ||
            mime.starts_with("application/x-font-"))
            return "Font";
        if (mime.starts_with("audio/") || mime.starts_with("video/"))
            return "Media";
        if (mime == "application/wasm")
            return "Wasm";
        if (mime == "application/manifest+json")
            return "Manifest";
    }
    return resourceType("other", load.finalURL());
}

std::vector<json> eventsDue(const NetworkLoad& load, const std::string& requestID, Progress& progress) {
    std::vector<json> events;
    if (load.url.empty())
        return events;
    const std::string type = loadType(load);
    const std::string destination = lowered(load.requestHeader("Sec-Fetch-Dest"));
    const json initiator = protocolInitiator(
        destinationInitiator(destination),
        load.documentURL.empty() ? std::nullopt : std::optional<std::string>(load.documentURL));
    // One request, then one more for each redirect: each carries the response that sent it on.
    while (progress.requests <= load.redirects.size()) {
        const size_t hop = progress.requests;
        const std::string& url = hop == 0 ? load.url : load.redirects[hop - 1].url;
        const double at = hop == 0 ? load.startedAt : load.redirects[hop - 1].at;
        json request = {{"url", url},
                        {"method", load.method},
                        {"headers", headersObject(load.requestHeaders)},
                        {"initialPriority", "Medium"},
                        {"referrerPolicy", "strict-origin-when-cross-origin"}};
        json params = {
            {"requestId", requestID},
            {"loaderId", LoaderID},
            {"documentURL", load.mainResource || load.documentURL.empty() ? url : load.documentURL},
            {"request", std::move(request)},
            {"timestamp", at},
            {"wallTime", load.wallTime + (at - load.startedAt)},
            {"initiator", initiator},
            {"type", type}};
        if (hop > 0) {
            params["redirectResponse"] = responseObject(load.redirects[hop - 1].response, type);
            params["redirectHasExtraInfo"] = false;
        }
        events.push_back(json{{"method", "Network.requestWillBeSent"}, {"params", std::move(params)}});
        ++progress.requests;
    }
    if (load.response && !progress.response) {
        events.push_back(json{{"method", "Network.responseReceived"},
                              {"params",
                               {{"requestId", requestID},
                                {"loaderId", LoaderID},
                                {"timestamp", load.response->at},
                                {"type", type},
                                {"response", responseObject(*load.response, type)}}}});
        progress.response = true;
    }
    if (load.end != NetworkLoad::End::None && !progress.ended) {
        if (load.end == NetworkLoad::End::Finished) {
            const int64_t length = load.response ? std::max<int64_t>(load.response->contentLength, 0) : 0;
            events.push_back(json{
                {"method", "Network.loadingFinished"},
                {"params",
                 {{"requestId", requestID}, {"timestamp", load.endedAt}, {"encodedDataLength", length}}}});
        } else {
            events.push_back(json{{"method", "Network.loadingFailed"},
                                  {"params",
                                   {{"requestId", requestID},
                                    {"timestamp", load.endedAt},
                                    {"type", type},
                                    {"errorText", load.error},
                                    {"canceled", load.cancelled}}}});
        }
        progress.ended = true;
    }
    return events;
}

} // namespace Fenwix::NetworkEvents

namespace Fenwix {

std::string NetworkLoad::requestHeader(std::string_view name) const {
    for (const auto& [header, value] : requestHeaders)
        if (g_ascii_strcasecmp(header.c_str(), std::string(name).c_str()) == 0)
            return value;
    return {};
}

} // namespace Fenwix
