#include "FenwixBrowserKit/Pane/ServerLog.h"

#include <algorithm>

#include "Platform/Unicode.h"

namespace Fenwix {

namespace {

bool containsIgnoringCase(std::string_view line, std::string_view filter, bool filterIsASCII) {
    if (!filterIsASCII || !Platform::Unicode::isAscii(line))
        return Platform::Unicode::containsCaseInsensitive(line, filter);
    return Platform::Unicode::containsIgnoringAsciiCase(line, filter);
}

} // namespace

std::vector<std::string> ServerLog::shownLines(const std::vector<std::string>& lines,
                                               std::string_view filter) {
    std::vector<std::string> shown;
    shown.reserve(lines.size());
    const bool filterIsASCII = Platform::Unicode::isAscii(filter);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (filter.empty() || containsIgnoringCase(*line, filter, filterIsASCII))
            shown.push_back(*line);
    }
    return shown;
}

std::string ServerLog::title(const std::optional<std::string>& site) {
    if (site)
        return *site + "'s access log";
    return "Access log";
}

void ServerLog::take(const Platform::Result<AccessLog>& answer) {
    if (!answer.ok()) {
        m_lines.clear();
        m_message = answer.error().message;
        return;
    }
    m_site = answer.value().site;
    m_lines = answer.value().lines;
    if (m_lines.empty())
        m_message = std::string(NothingLogged);
    else
        m_message.reset();
}

} // namespace Fenwix
