#include "FenwixBrowserKit/Session/AgentSites.h"

#include <algorithm>

#include "Platform/Json.h"
#include "Platform/Unicode.h"
#include "Platform/WebURL.h"

namespace Fenwix::AgentSites {

namespace {

// The first non-empty piece of `text` split at `separator`, or the empty text.
std::string firstPiece(std::string_view text, char separator) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            return std::string(text.substr(start, end - start));
        start = end + 1;
    }
    return {};
}

std::string trimDots(std::string text) {
    size_t begin = text.find_first_not_of('.');
    if (begin == std::string::npos)
        return {};
    size_t end = text.find_last_not_of('.');
    return text.substr(begin, end - begin + 1);
}

bool endsWithLabel(std::string_view host, std::string_view suffix) {
    return host.size() > suffix.size() && host.ends_with(suffix) &&
           host[host.size() - suffix.size() - 1] == '.';
}

} // namespace

std::optional<std::string> normalize(std::string_view typed) {
    std::string text = Platform::Unicode::lowercased(Platform::Unicode::trimmed(typed));
    // A whole address stands for its host, read as the engine reads the page's.
    if (auto host = Platform::WebURL::hostOf(text))
        text = *host;
    text = firstPiece(text, '/');
    while (true) {
        if (text.starts_with("*."))
            text.erase(0, 2);
        else if (text.starts_with("."))
            text.erase(0, 1);
        else
            break;
    }
    text = firstPiece(text, ':');
    if (text.empty())
        return std::nullopt;
    if (text.find('.') == std::string::npos && text != "localhost")
        return std::nullopt;
    for (char32_t point : Platform::Unicode::codePoints(text)) {
        if (point != U'-' && point != U'.' && !Platform::Unicode::isLetterOrNumber(point))
            return std::nullopt;
    }
    return text;
}

std::vector<std::string> patterns(const Platform::Settings& settings) {
    return settings.get<std::vector<std::string>>(SettingsKey).value_or(std::vector<std::string>{});
}

Platform::Result<void> setPatterns(Platform::Settings& settings, const std::vector<std::string>& typed) {
    std::vector<std::string> stored;
    for (const auto& entry : typed) {
        auto pattern = normalize(entry);
        if (pattern && std::find(stored.begin(), stored.end(), *pattern) == stored.end())
            stored.push_back(std::move(*pattern));
    }
    return settings.set(SettingsKey, stored);
}

bool isDevHost(std::string_view host, std::string_view tld) {
    std::string domain = trimDots(Platform::Unicode::lowercased(tld));
    if (!domain.empty() && (host == domain || endsWithLabel(host, domain)))
        return true;
    return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

bool matches(std::string_view host, std::string_view tld, const std::vector<std::string>& patterns) {
    std::string name = trimDots(Platform::Unicode::lowercased(host));
    if (isDevHost(name, tld))
        return true;
    // An opaque origin has no host and matches nothing.
    if (name.empty())
        return false;
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
        return name == pattern || endsWithLabel(name, pattern);
    });
}

namespace {

// The start of an absolute URL up to its host, whatever user information it
// carries: the host is what follows the last "@" of the authority.
constexpr std::string_view Authority = "^[a-z][a-z0-9+.-]*://([^/@]*@)?";
// The end of the host: an optional port, then the path, which a URL that
// names a host always has (the engine writes "/" for an empty one).
constexpr std::string_view HostEnd = "\\.?(:[0-9]+)?/";

// A host or domain of ASCII letters, digits, dots and hyphens as it stands
// in a pattern; nothing for one the engine never writes in a URL as it is.
std::optional<std::string> literal(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '.')
            out += "\\.";
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
            out += c;
        else
            return std::nullopt;
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

// One rule of a content rule list.
Platform::Json::Value rule(std::string filter, const char* action) {
    return {{"trigger", {{"url-filter", std::move(filter)}}}, {"action", {{"type", action}}}};
}

} // namespace

std::string fenceRules(std::string_view tld, const std::vector<std::string>& patterns,
                       const std::vector<std::string>& signedIn) {
    Platform::Json::Value rules = Platform::Json::Value::array();
    rules.push_back(rule(".*", "block-cookies"));
    auto allow = [&](const std::string& filter) { rules.push_back(rule(filter, "ignore-previous-rules")); };
    // A domain and its subdomains.
    auto domain = [&](std::string_view name) {
        if (auto text = literal(trimDots(Platform::Unicode::lowercased(name))))
            allow(std::string(Authority) + "([^/@:]*\\.)?" + *text + std::string(HostEnd));
    };
    domain(tld);
    for (const auto& pattern : patterns)
        domain(pattern);
    allow(std::string(Authority) + "localhost" + std::string(HostEnd));
    allow(std::string(Authority) + "127\\.0\\.0\\.1(:[0-9]+)?/");
    allow(std::string(Authority) + "\\[::1\\](:[0-9]+)?/");
    // After the allowed ones, so that nothing lets them through.
    for (const auto& host : signedIn) {
        std::string name = trimDots(Platform::Unicode::lowercased(host));
        if (name.empty() || matches(name, tld, patterns))
            continue;
        std::string exact;
        if (name.find(':') != std::string::npos) {
            // An IPv6 address, written in brackets.
            bool plain = std::all_of(name.begin(), name.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
            });
            if (!plain)
                continue;
            exact = "\\[" + name + "\\]";
        } else if (auto text = literal(name)) {
            exact = *text;
        } else {
            continue;
        }
        rules.push_back(rule(std::string(Authority) + exact + std::string(HostEnd), "block"));
    }
    return rules.dump();
}

bool allows(std::string_view url, std::string_view tld, const Platform::Settings& settings) {
    // Read as the engine reads it, so that the host judged is the host loaded.
    auto parsed = Platform::WebURL::parse(url);
    if (!parsed)
        return false;
    if (parsed->scheme == "about" || parsed->scheme == "data")
        return true;
    // Local files are out of agents' reach whatever host the URL names, and
    // schemes the engine does not load from a host (javascript:, blob:, …)
    // would act on the page already open.
    if (!parsed->special || parsed->scheme == "file" || parsed->host.empty())
        return false;
    return matches(parsed->host, tld, patterns(settings));
}

} // namespace Fenwix::AgentSites
