#include "FenwixBrowserKit/DevTools/NetworkEvents.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <array>
#include <cctype>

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
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri)
        return {};
    std::string path = g_uri_get_path(uri);
    g_uri_unref(uri);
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

std::vector<json> eventsFor(const Trellik::NetworkRequest& entry,
                            const std::optional<DocumentResponse>& document, const std::string& requestID) {
    if (entry.url.empty())
        return {};
    std::string initiator = entry.type.value_or("other");
    std::string type = resourceType(initiator, entry.url);
    const DocumentResponse* counted = initiator == "document" && document ? &*document : nullptr;

    int64_t status = counted && counted->status ? *counted->status : entry.status.value_or(0);
    std::string mimeType;
    if (counted && !counted->mimeType.empty())
        mimeType = counted->mimeType;
    else if (entry.contentType && !entry.contentType->empty())
        mimeType = *entry.contentType;
    else
        mimeType = guessedMimeType(type, entry.url);
    json headers = json::object();
    if (counted)
        for (const auto& [name, value] : counted->headers)
            headers[name] = value;

    double start = entry.startedAt.value_or(0);
    double responseTime = entry.responseStart && *entry.responseStart > 0 ? *entry.responseStart : start;
    double end =
        entry.responseEnd && *entry.responseEnd > 0 ? *entry.responseEnd : start + entry.duration.value_or(0);
    int64_t encoded = entry.size.value_or(0);
    bool fromDiskCache = encoded == 0 && entry.decoded && *entry.decoded > 0;

    json request = {{"url", entry.url},
                    {"method", entry.method.value_or("GET")},
                    {"headers", json::object()},
                    {"initialPriority", "Medium"},
                    {"referrerPolicy", "strict-origin-when-cross-origin"}};
    json willBeSent = {{"method", "Network.requestWillBeSent"},
                       {"params",
                        {{"requestId", requestID},
                         {"loaderId", LoaderID},
                         {"documentURL", entry.page.value_or(entry.url)},
                         {"request", std::move(request)},
                         {"timestamp", start / 1000},
                         {"wallTime", start / 1000},
                         {"initiator", protocolInitiator(initiator, entry.page)},
                         {"type", type}}}};
    json response = {{"url", entry.url},
                     {"status", status},
                     {"statusText", statusText(status)},
                     {"headers", std::move(headers)},
                     {"mimeType", mimeType},
                     {"connectionReused", false},
                     {"connectionId", 0},
                     {"encodedDataLength", encoded},
                     {"fromDiskCache", fromDiskCache},
                     {"protocol", entry.protocol.value_or("")},
                     {"securityState", "unknown"}};
    json received = {{"method", "Network.responseReceived"},
                     {"params",
                      {{"requestId", requestID},
                       {"loaderId", LoaderID},
                       {"timestamp", responseTime / 1000},
                       {"type", type},
                       {"response", std::move(response)}}}};
    json finished = {
        {"method", "Network.loadingFinished"},
        {"params", {{"requestId", requestID}, {"timestamp", end / 1000}, {"encodedDataLength", encoded}}}};
    return {std::move(willBeSent), std::move(received), std::move(finished)};
}

} // namespace Fenwix::NetworkEvents
