#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FenwixBrowserKit/Help/HelpLibrary.h"

namespace Fenwix {

// The help window's Back and Forward: the slugs of the pages shown, oldest
// first, never two equal neighbours.
class HelpHistory {
  public:
    // Starts on the library's first page, or empty.
    explicit HelpHistory(std::optional<std::string> first = std::nullopt);

    // Records a new selection; Back and Forward's own changes are skipped.
    void record(const std::optional<std::string>& slug);
    // The slug to select, none when there is nowhere to go.
    std::optional<std::string> goBack();
    std::optional<std::string> goForward();

    bool canGoBack() const { return m_index >= 1; }
    bool canGoForward() const { return m_index + 1 < m_entries.size(); }
    const std::vector<std::string>& entries() const { return m_entries; }
    size_t index() const { return m_index; }

  private:
    std::vector<std::string> m_entries;
    size_t m_index = 0;
    bool m_suppress = false;
};

// The help page a link points to: the last path component after "/docs/"
// (percent-escapes decoded, fragment dropped) when the library has that page.
std::optional<std::string> pageSlug(std::string_view url, HelpLibrary& library);

// What the help window does with an activated link: nothing for a fragment,
// the page for a link to a help page, the system's handler for a web address
// (isWebAddress()), and nothing for any other link.
struct HelpLinkDecision {
    enum class Action { Ignore, ShowPage, System } action = Action::System;
    std::string slug;
};
HelpLinkDecision decideHelpLink(std::string_view url, HelpLibrary& library);

// The sections and pages the sidebar lists for a search text: the trimmed,
// lowercased query found in a title, else a description, else (only then
// read) the page's text.
std::vector<HelpSection> filteredSections(HelpLibrary& library, std::string_view search);

} // namespace Fenwix
