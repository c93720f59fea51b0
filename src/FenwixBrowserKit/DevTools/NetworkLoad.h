#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Fenwix {

// One load of a page as the web engine reports it: its request, the
// responses of its redirects and its own, and how it ended. The engine
// alone fills it, from the signals of its resource loads, so nothing the
// page runs can add a load or change one.
struct NetworkLoad {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Response {
        std::string url;
        int64_t status = 0;
        std::string mimeType;
        Headers headers;
        // The body's length as the response announced it; -1 when it did not.
        int64_t contentLength = -1;
        // Seconds on the monotonic clock.
        double at = 0;
        bool operator==(const Response&) const = default;
    };
    // A response that sent the request on to another address.
    struct Redirect {
        Response response;
        std::string url;
        double at = 0;
        bool operator==(const Redirect&) const = default;
    };
    enum class End { None, Finished, Failed };

    // The page's own number of the load: the order of the loads, never reused.
    int64_t number = 0;
    // The address first asked for; a redirect's new address is in `redirects`.
    std::string url;
    std::string method = "GET";
    // The document that made the load (the page's address when it began).
    std::string documentURL;
    // The load of the main frame's document.
    bool mainResource = false;
    Headers requestHeaders;
    // Seconds: on the monotonic clock, and since the epoch (the same instant).
    double startedAt = 0;
    double wallTime = 0;
    std::vector<Redirect> redirects;
    std::optional<Response> response;
    End end = End::None;
    double endedAt = 0;
    std::string error;
    bool cancelled = false;

    // The address the load ended at.
    const std::string& finalURL() const { return redirects.empty() ? url : redirects.back().url; }
    // The value of the request's header `name` (any case), or "".
    std::string requestHeader(std::string_view name) const;
    bool operator==(const NetworkLoad&) const = default;
};

} // namespace Fenwix
