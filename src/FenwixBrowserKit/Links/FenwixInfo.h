#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "FenwixBrowserKit/Links/SiteTrust.h"
#include "Platform/Error.h"
#include "Platform/Json.h"

namespace Fenwix {

// What the companion says about its Mac. Built from the tool's info JSON
// (`fromOutputJSON`) or, when the tool cannot answer, from the companion's
// three files (`fromFiles`).
struct FenwixInfo {
    // The agent hub, as the companion's run file and its info JSON describe it.
    struct Hub {
        std::string url;
        std::optional<std::string> viewUrl;
        std::string token;
        std::optional<std::string> tld;
        std::optional<std::string> caPem;

        static constexpr auto jsonFields() {
            namespace Json = Platform::Json;
            return std::tuple{Json::field("url", &Hub::url), Json::field("viewUrl", &Hub::viewUrl),
                              Json::field("token", &Hub::token), Json::field("tld", &Hub::tld),
                              Json::field("caPem", &Hub::caPem)};
        }
        bool operator==(const Hub&) const = default;
    };

    std::optional<std::string> version;
    // The dashboard's absolute address.
    std::optional<std::string> controlPlane;
    // Absent when the companion runs no hub for browsers ("Dev Browsers" off).
    std::optional<Hub> hub;
    // The dev sites' top-level domain, without a leading dot; never empty.
    std::string tld{DefaultTLD};
    // The companion's certificate authority as PEM; only text that holds "BEGIN CERTIFICATE".
    std::optional<std::string> caPEM;
    // Where no resolver knows the dev sites' domain (a Linux desktop), the
    // HTTP proxy on this computer's loopback that serves them by name:
    // "http://127.0.0.1:<port>". Only such an address is taken.
    std::optional<std::string> devSitesProxy;

    bool operator==(const FenwixInfo&) const = default;

    static constexpr std::string_view DefaultTLD = "test";

    // The tool's "browsers info --json" output. Nothing when it does not
    // decode or names no top-level domain.
    static std::optional<FenwixInfo> fromOutputJSON(std::string_view text);
    // The texts of "Run/devbrowser.json", "Config/fenwix.json" and
    // "Config/devsites/CA/fenwix-ca.pem", each absent when the file is.
    static FenwixInfo fromFiles(const std::optional<std::string>& hubJSON,
                                const std::optional<std::string>& configJSON,
                                const std::optional<std::string>& caPEM);

    // The hub's address for `path` ("/connect", "/view"), with `port` in place
    // of the hub's own when given. Nothing without a hub or a usable address.
    std::optional<std::string> hubURL(std::string_view path, std::optional<int> port = std::nullopt) const;

    // The trust that pages give the dev sites of this Mac.
    SiteTrust siteTrust() const;

    // The domain a companion reports scopes certificate trust and the proxy's
    // reach, so only one DNS label that is not a public suffix of the
    // Internet ("com", "dev") is taken; anything else becomes "test".
    static std::string acceptedTLD(std::string_view reported);
};

// One dev site of a Mac. Its identity in lists is `name`.
struct FenwixSite {
    std::string name;
    std::optional<std::string> tld;
    std::optional<std::string> path;
    std::optional<std::string> type;
    std::optional<bool> isSecure;
    std::optional<std::string> phpVersion;
    std::optional<std::string> lastAccessed;
    std::optional<std::string> address;

    static constexpr auto jsonFields() {
        namespace Json = Platform::Json;
        return std::tuple{Json::field("name", &FenwixSite::name),
                          Json::field("tld", &FenwixSite::tld),
                          Json::field("path", &FenwixSite::path),
                          Json::field("type", &FenwixSite::type),
                          Json::field("isSecure", &FenwixSite::isSecure),
                          Json::field("phpVersion", &FenwixSite::phpVersion),
                          Json::field("lastAccessed", &FenwixSite::lastAccessed),
                          Json::field("address", &FenwixSite::address)};
    }
    bool operator==(const FenwixSite&) const = default;

    // The address to open: `address` when it parses, else built from the
    // name and the site's (or the Mac's) top-level domain.
    std::optional<std::string> url(std::string_view defaultTLD) const;
    // The sites panel's filter: name or path contains the query, ignoring case.
    bool matches(std::string_view query) const;
    // The last component of `path`.
    std::optional<std::string> folderName() const;
    // Stable, in the order a file manager shows names (numbers by value, case ignored first).
    static void sortByName(std::vector<FenwixSite>& sites);
};

// A server log as a link answers it.
struct AccessLog {
    std::optional<std::string> site;
    std::vector<std::string> lines;

    static constexpr auto jsonFields() {
        namespace Json = Platform::Json;
        return std::tuple{Json::field("site", &AccessLog::site), Json::fieldOr("lines", &AccessLog::lines)};
    }
    bool operator==(const AccessLog&) const = default;
};

enum class FenwixLinkError { DevBrowsersOff = 1 };
inline const char* errorDomain(FenwixLinkError) {
    return "FenwixLinkError";
}
inline const char* errorMessage(FenwixLinkError) {
    return "Dev Browsers are off in Fenwix. Turn them on (fenwix browsers on) to let agents use this "
           "browser.";
}

// Whether `text` is an absolute URL (a scheme, no white space or control characters).
bool parsesAsURL(std::string_view text);

} // namespace Fenwix
