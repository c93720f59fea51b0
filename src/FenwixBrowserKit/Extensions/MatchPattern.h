#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Error.h"

namespace Fenwix {

enum class MatchPatternError { Invalid = 1 };
inline const char* errorDomain(MatchPatternError) {
    return "MatchPatternError";
}
inline const char* errorMessage(MatchPatternError) {
    return "The match pattern isn't valid.";
}

// A web extension match pattern ("<all_urls>" or scheme://host/path with the
// usual wildcards), read by the same rules as WebKit's
// WebKitWebExtensionMatchPattern so that the model half can judge URLs
// without the engine. The path part is matched against the URL's path and
// query, as engines do.
class MatchPattern {
  public:
    static Platform::Result<MatchPattern> parse(std::string_view text);
    static MatchPattern allURLs();

    const std::string& string() const { return m_text; }
    bool matchesAllURLs() const { return m_allURLs; }
    bool matchesAllHosts() const { return m_allURLs || m_host == "*"; }
    // "*", "*.example.com", "example.com"; empty when the pattern names no host.
    const std::string& host() const { return m_host; }

    bool matches(std::string_view url) const;

    friend bool operator==(const MatchPattern& a, const MatchPattern& b) { return a.m_text == b.m_text; }
    friend bool operator<(const MatchPattern& a, const MatchPattern& b) { return a.m_text < b.m_text; }

  private:
    std::string m_text;
    bool m_allURLs = false;
    // "*" stands for http and https (and ws, wss), as in every engine.
    std::string m_scheme;
    // "*", "*.example.com" or "example.com"; empty for file URLs.
    std::string m_host;
    std::optional<int> m_port; // absent: any port (or none named)
    std::string m_path;
};

// Matches `text` against a glob in which "*" stands for any run of characters.
bool globMatches(std::string_view glob, std::string_view text);

} // namespace Fenwix
