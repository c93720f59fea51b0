#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FenwixBrowserKit/Links/FenwixInfo.h"
#include "Platform/Error.h"

namespace Fenwix {

// What the server log view shows of the companion's access log of a page's
// site: the lines of the last answer, the site it named and the note above
// the list. The lines are shown as they came, never parsed.
class ServerLog {
  public:
    // How many lines the view asks for, and so at most holds.
    static constexpr int64_t LineCount = 300;
    static constexpr std::string_view NothingLogged = "Nothing logged yet.";

    // The lines that contain `filter` ignoring case (all of them for an empty
    // filter; blanks count), last first. Repeated lines are all kept.
    static std::vector<std::string> shownLines(const std::vector<std::string>& lines,
                                               std::string_view filter);
    // "shop's access log" for the site shop, "Access log" without a site.
    static std::string title(const std::optional<std::string>& site);

    // Takes the answer of one fetch. A failure empties the lines and shows its
    // text, but keeps the site, so the title still names the last site answered.
    void take(const Platform::Result<AccessLog>& answer);

    const std::vector<std::string>& lines() const { return m_lines; }
    const std::optional<std::string>& site() const { return m_site; }
    const std::optional<std::string>& message() const { return m_message; }
    std::string title() const { return title(m_site); }

  private:
    std::vector<std::string> m_lines;
    std::optional<std::string> m_site;
    std::optional<std::string> m_message;
};

} // namespace Fenwix
