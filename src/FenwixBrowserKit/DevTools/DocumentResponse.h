#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Fenwix {

// The response of a page's main document, as the page last showed it: read
// by DevTools' network events and by the page's search report.
struct DocumentResponse {
    std::string url;
    std::string mimeType;
    // Absent for a response that is not HTTP.
    std::optional<int64_t> status;
    // Every header field as the response spells it; empty without a status.
    std::vector<std::pair<std::string, std::string>> headers;
    bool operator==(const DocumentResponse&) const = default;
};

} // namespace Fenwix
