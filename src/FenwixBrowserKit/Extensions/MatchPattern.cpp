#include "FenwixBrowserKit/Extensions/MatchPattern.h"

#include <algorithm>
#include <charconv>

#include "Platform/Unicode.h"
#include "Platform/WebURL.h"

namespace Fenwix {

namespace {

bool isWebScheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss";
}

bool isKnownScheme(std::string_view s) {
    return isWebScheme(s) || s == "file" || s == "ftp";
}

std::optional<int> defaultPort(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

} // namespace

bool globMatches(std::string_view glob, std::string_view text) {
    // Greedy match with one backtrack point: linear in practice and never
    // exponential, whatever the pattern holds.
    size_t g = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (g < glob.size() && glob[g] == '*') {
            star = g++;
            mark = t;
        } else if (g < glob.size() && glob[g] == text[t]) {
            ++g;
            ++t;
        } else if (star != std::string_view::npos) {
            g = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == '*')
        ++g;
    return g == glob.size();
}

MatchPattern MatchPattern::allURLs() {
    MatchPattern pattern;
    pattern.m_text = "<all_urls>";
    pattern.m_allURLs = true;
    pattern.m_scheme = "*";
    pattern.m_host = "*";
    pattern.m_path = "/*";
    return pattern;
}

Platform::Result<MatchPattern> MatchPattern::parse(std::string_view text) {
    if (text == "<all_urls>")
        return allURLs();
    size_t separator = text.find("://");
    if (separator == std::string_view::npos || separator == 0)
        return MatchPatternError::Invalid;
    MatchPattern pattern;
    pattern.m_text = std::string(text);
    std::string scheme = Platform::Unicode::asciiLowercased(text.substr(0, separator));
    if (scheme != "*" && !isKnownScheme(scheme))
        return MatchPatternError::Invalid;
    pattern.m_scheme = scheme;
    std::string_view rest = text.substr(separator + 3);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return MatchPatternError::Invalid;
    std::string_view authority = rest.substr(0, slash);
    pattern.m_path = std::string(rest.substr(slash));
    if (scheme == "file") {
        if (!authority.empty())
            return MatchPatternError::Invalid;
        return pattern;
    }
    if (authority.empty())
        return MatchPatternError::Invalid;
    size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
        std::string_view port = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
        if (port != "*") {
            int value = 0;
            auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
            if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 0 ||
                value > 65535)
                return MatchPatternError::Invalid;
            pattern.m_port = value;
        }
    }
    if (authority.empty())
        return MatchPatternError::Invalid;
    std::string host = Platform::Unicode::asciiLowercased(authority);
    if (host != "*") {
        std::string_view domain = host;
        if (domain.starts_with("*."))
            domain.remove_prefix(2);
        if (domain.empty() || domain.find('*') != std::string_view::npos ||
            domain.find_first_of("/?#@ \\") != std::string_view::npos)
            return MatchPatternError::Invalid;
    }
    pattern.m_host = host;
    return pattern;
}

bool MatchPattern::matches(std::string_view text) const {
    auto url = Platform::WebURL::parse(text);
    if (!url)
        return false;
    if (m_scheme == "*") {
        if (!isWebScheme(url->scheme) && !(m_allURLs && isKnownScheme(url->scheme)))
            return false;
    } else if (m_scheme != url->scheme) {
        return false;
    }
    // The path and query, without the fragment, of the engine's own reading.
    std::string_view href = url->href;
    size_t hash = href.find('#');
    if (hash != std::string_view::npos)
        href = href.substr(0, hash);
    std::string_view path = "/";
    size_t start = href.find("://");
    if (start != std::string_view::npos) {
        size_t slash = href.find_first_of("/?", start + 3);
        if (slash != std::string_view::npos)
            path = href.substr(slash);
    }
    std::string withSlash;
    if (!path.empty() && path.front() == '?') {
        withSlash = "/" + std::string(path);
        path = withSlash;
    }
    if (m_allURLs)
        return true;
    if (url->scheme != "file") {
        if (m_host != "*") {
            if (m_host.starts_with("*.")) {
                std::string_view domain = std::string_view(m_host).substr(2);
                bool same = url->host == domain;
                bool below = url->host.size() > domain.size() && url->host.ends_with(domain) &&
                             url->host[url->host.size() - domain.size() - 1] == '.';
                if (!same && !below)
                    return false;
            } else if (url->host != m_host) {
                return false;
            }
        }
        if (m_port && url->port.value_or(defaultPort(url->scheme).value_or(-1)) != *m_port)
            return false;
    }
    return globMatches(m_path, path);
}

} // namespace Fenwix
