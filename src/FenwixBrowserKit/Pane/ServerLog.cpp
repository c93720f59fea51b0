#include "FenwixBrowserKit/Pane/ServerLog.h"

#include <algorithm>

#include "Platform/Unicode.h"

namespace Fenwix {

namespace {

bool isAsciiLine(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lowerASCII(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// For texts of ASCII only, case folding is A-Z to a-z and nothing else, so a
// plain scan gives the Unicode answer without folding whole lines on every keystroke.
bool containsIgnoringCase(std::string_view line, std::string_view filter, bool filterIsASCII) {
    if (!filterIsASCII || !isAsciiLine(line))
        return Platform::Unicode::containsCaseInsensitive(line, filter);
    auto found = std::search(line.begin(), line.end(), filter.begin(), filter.end(),
                             [](char a, char b) { return lowerASCII(a) == lowerASCII(b); });
    return found != line.end();
}

} // namespace

std::vector<std::string> ServerLog::shownLines(const std::vector<std::string>& lines,
                                               std::string_view filter) {
    std::vector<std::string> shown;
    shown.reserve(lines.size());
    const bool filterIsASCII = isAsciiLine(filter);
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
