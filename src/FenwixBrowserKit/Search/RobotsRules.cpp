#include "FenwixBrowserKit/Search/SearchReport.h"

#include "Platform/Unicode.h"

namespace Fenwix {

namespace U = Platform::Unicode;

const std::array<SearchReport::Crawler, 11> SearchReport::aiCrawlers = {{
    {"GPTBot", "OpenAI training"},
    {"OAI-SearchBot", "ChatGPT search"},
    {"ChatGPT-User", "ChatGPT reading on request"},
    {"ClaudeBot", "Anthropic training"},
    {"Claude-SearchBot", "Claude search"},
    {"Claude-User", "Claude reading on request"},
    {"PerplexityBot", "Perplexity search"},
    {"Google-Extended", "Gemini and AI Overviews training"},
    {"Applebot-Extended", "Apple Intelligence training"},
    {"CCBot", "Common Crawl"},
    {"Bytespider", "ByteDance"},
}};

namespace {

// The lines of a robots.txt, cut at every Unicode line break (CR LF counting
// once) with empty lines dropped.
std::vector<std::string_view> robotsLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    size_t i = 0;
    auto cut = [&](size_t end, size_t next) {
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = next;
        i = next;
    };
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\v' || c == '\f') {
            cut(i, i + 1);
        } else if (c == '\r') {
            cut(i, i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            cut(i, i + 2); // U+0085
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            cut(i, i + 3); // U+2028, U+2029
        } else {
            ++i;
        }
    }
    cut(text.size(), text.size());
    return lines;
}

struct Split {
    std::vector<std::string> parts;
    bool colonFound = false;
};

// At most two parts at the first colon that has text before it (leading
// colons are passed over); the second part only when something follows.
Split splitAtColon(std::string_view line) {
    Split split;
    size_t begin = line.find_first_not_of(':');
    if (begin == std::string_view::npos)
        return split;
    size_t colon = line.find(':', begin);
    if (colon == std::string_view::npos) {
        split.parts.push_back(U::trimmedSpacesAndTabs(line.substr(begin)));
        return split;
    }
    split.colonFound = true;
    split.parts.push_back(U::trimmedSpacesAndTabs(line.substr(begin, colon - begin)));
    if (colon + 1 < line.size())
        split.parts.push_back(U::trimmedSpacesAndTabs(line.substr(colon + 1)));
    return split;
}

bool isASCII(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Rule lengths count characters; a line holds no CR LF, so an ASCII rule has
// as many characters as bytes and needs no cluster breaking.
size_t ruleLength(std::string_view path) {
    return isASCII(path) ? path.size() : characterCount(path);
}

} // namespace

std::vector<SearchReport::RobotsGroup> SearchReport::parseRobots(const std::optional<std::string>& text) {
    std::vector<RobotsGroup> groups;
    if (!text)
        return groups;
    RobotsGroup current;
    bool ruleSeen = false;
    for (std::string_view line : robotsLines(*text)) {
        line = line.substr(0, line.find('#'));
        Split split = splitAtColon(line);
        if (split.parts.empty())
            continue;
        std::string key = U::lowercased(split.parts[0]);
        std::string value;
        if (split.parts.size() == 2)
            value = std::move(split.parts[1]);
        else if (!(split.colonFound && (key == "allow" || key == "disallow")))
            continue;

        if (key == "user-agent") {
            if (ruleSeen) {
                if (!current.agents.empty())
                    groups.push_back(std::move(current));
                current = RobotsGroup{};
            }
            current.agents.push_back(U::lowercased(value));
            ruleSeen = false;
        } else if (key == "allow" || key == "disallow") {
            current.rules.push_back(RobotsRule{key == "allow", std::move(value)});
            ruleSeen = true;
        }
    }
    if (!current.agents.empty())
        groups.push_back(std::move(current));
    return groups;
}

bool SearchReport::robotsAllows(std::string_view agent, std::string_view path,
                                const std::vector<RobotsGroup>& groups) {
    std::string name = U::lowercased(agent);
    auto names = [&](const RobotsGroup& group, std::string_view wanted) {
        for (const std::string& a : group.agents)
            if (a == wanted)
                return true;
        return false;
    };
    const RobotsGroup* chosen = nullptr;
    for (const RobotsGroup& group : groups)
        if (names(group, name)) {
            chosen = &group;
            break;
        }
    if (!chosen)
        for (const RobotsGroup& group : groups)
            if (names(group, "*")) {
                chosen = &group;
                break;
            }
    if (!chosen)
        return true;

    const RobotsRule* best = nullptr;
    size_t bestLength = 0;
    for (const RobotsRule& rule : chosen->rules) {
        if (rule.path.empty() || !ruleMatches(rule.path, path))
            continue;
        size_t length = ruleLength(rule.path);
        if (!best || length > bestLength || (length == bestLength && rule.allow)) {
            best = &rule;
            bestLength = length;
        }
    }
    return !best || best->allow;
}

// Pieces between the "*"s must appear in order: the first at the start, each
// later one leftmost after the one before, and with a final "$" the last one
// at the very end. Taking every piece at its leftmost place leaves the most
// room for the rest, so this answers exactly as a regular expression of the
// pieces joined by ".*" would, in linear passes and without recursion.
bool SearchReport::ruleMatches(std::string_view pattern, std::string_view path) {
    bool anchored = !pattern.empty() && pattern.back() == '$';
    if (anchored)
        pattern.remove_suffix(1);

    std::vector<std::string_view> pieces;
    for (size_t start = 0;;) {
        size_t star = pattern.find('*', start);
        if (star == std::string_view::npos) {
            pieces.push_back(pattern.substr(start));
            break;
        }
        pieces.push_back(pattern.substr(start, star - start));
        start = star + 1;
    }

    if (!path.starts_with(pieces.front()))
        return false;
    if (pieces.size() == 1)
        return !anchored || path.size() == pieces.front().size();

    size_t position = pieces.front().size();
    size_t middleEnd = anchored ? pieces.size() - 1 : pieces.size();
    for (size_t i = 1; i < middleEnd; ++i) {
        size_t found = path.find(pieces[i], position);
        if (found == std::string_view::npos)
            return false;
        position = found + pieces[i].size();
    }
    if (!anchored)
        return true;
    std::string_view last = pieces.back();
    return path.size() - position >= last.size() && path.ends_with(last);
}

} // namespace Fenwix
