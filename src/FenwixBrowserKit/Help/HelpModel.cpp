#include "FenwixBrowserKit/Help/HelpModel.h"

#include <glib.h>

#include "FenwixBrowserKit/Help/InlineMarkup.h"
#include "Platform/GLibPtr.h"
#include "Platform/Unicode.h"

namespace Fenwix {

HelpHistory::HelpHistory(std::optional<std::string> first) {
    if (first)
        m_entries.push_back(std::move(*first));
}

void HelpHistory::record(const std::optional<std::string>& slug) {
    if (!slug)
        return;
    if (m_suppress) {
        m_suppress = false;
        return;
    }
    if (m_index < m_entries.size() && m_entries[m_index] == *slug)
        return;
    if (canGoForward())
        m_entries.resize(m_index + 1);
    m_entries.push_back(*slug);
    m_index = m_entries.size() - 1;
}

std::optional<std::string> HelpHistory::goBack() {
    if (!canGoBack())
        return std::nullopt;
    --m_index;
    m_suppress = true;
    return m_entries[m_index];
}

std::optional<std::string> HelpHistory::goForward() {
    if (!canGoForward())
        return std::nullopt;
    ++m_index;
    m_suppress = true;
    return m_entries[m_index];
}

namespace {

// The path of a URL or relative reference, without query and fragment.
std::string_view urlPath(std::string_view url) {
    size_t end = url.find_first_of("?#");
    std::string_view rest = url.substr(0, end);
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    if (colon != std::string_view::npos && colon > 0 && (slash == std::string_view::npos || colon < slash))
        rest = rest.substr(colon + 1);
    if (rest.starts_with("//")) {
        size_t pathStart = rest.find('/', 2);
        rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    }
    return rest;
}

std::string percentDecoded(std::string_view path) {
    std::string text(path);
    const Platform::GOwnedString decoded(g_uri_unescape_string(text.c_str(), nullptr));
    if (!decoded)
        return text;
    return decoded.get();
}

std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

} // namespace

std::optional<std::string> pageSlug(std::string_view url, HelpLibrary& library) {
    std::string path = percentDecoded(urlPath(url));
    size_t docs = path.find("/docs/");
    if (docs == std::string::npos)
        return std::nullopt;
    std::string_view rest = std::string_view(path).substr(docs + 6);
    auto beforeFragment = pieces(rest, '#');
    if (!beforeFragment.empty())
        rest = beforeFragment.front();
    auto components = pieces(rest, '/');
    if (components.empty())
        return std::nullopt;
    std::string slug(components.back());
    if (!library.page(slug))
        return std::nullopt;
    return slug;
}

HelpLinkDecision decideHelpLink(std::string_view url, HelpLibrary& library) {
    if (url.starts_with("#"))
        return {HelpLinkDecision::Action::Ignore, {}};
    if (auto slug = pageSlug(url, library))
        return {HelpLinkDecision::Action::ShowPage, std::move(*slug)};
    // Only web addresses leave the help: the system would run or open
    // anything else ("javascript:", "file:", a program's own scheme).
    if (isWebAddress(url))
        return {HelpLinkDecision::Action::System, {}};
    return {HelpLinkDecision::Action::Ignore, {}};
}

std::vector<HelpSection> filteredSections(HelpLibrary& library, std::string_view search) {
    std::string query = Platform::Unicode::lowercased(Platform::Unicode::trimmedSpacesAndTabs(search));
    if (query.empty())
        return library.sections();
    auto contains = [&](std::string_view text) {
        return Platform::Unicode::lowercased(text).find(query) != std::string::npos;
    };
    std::vector<HelpSection> out;
    for (const HelpSection& section : library.sections()) {
        HelpSection kept{section.title, {}};
        for (const HelpPage& page : section.pages) {
            if (contains(page.title) || contains(page.desc) ||
                library.lowercasedMarkdown(page.slug).find(query) != std::string::npos)
                kept.pages.push_back(page);
        }
        if (!kept.pages.empty())
            out.push_back(std::move(kept));
    }
    return out;
}

} // namespace Fenwix
