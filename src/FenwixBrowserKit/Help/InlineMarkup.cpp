#include "FenwixBrowserKit/Help/InlineMarkup.h"

#include <glib.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <vector>

namespace Fenwix {

namespace {

std::string escaped(std::string_view text) {
    if (text.empty())
        return {};
    char* markup = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    std::string out(markup);
    g_free(markup);
    return out;
}

char32_t pointBefore(std::string_view text, size_t at) {
    if (at == 0)
        return U'\n';
    int32_t offset = static_cast<int32_t>(at);
    UChar32 point = 0;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, offset, point);
    return point < 0 ? 0xFFFD : static_cast<char32_t>(point);
}

char32_t pointAt(std::string_view text, size_t at) {
    if (at >= text.size())
        return U'\n';
    int32_t offset = static_cast<int32_t>(at);
    UChar32 point = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()), point);
    return point < 0 ? 0xFFFD : static_cast<char32_t>(point);
}

bool isSpace(char32_t point) {
    if (point == U' ' || point == U'\t' || point == U'\n' || point == U'\r' || point == U'\f')
        return true;
    return point >= 0x80 && u_charType(static_cast<UChar32>(point)) == U_SPACE_SEPARATOR;
}

bool isPunctuation(char32_t point) {
    if (point < 0x80)
        return point > 0x20 && point < 0x7F &&
               !((point >= U'0' && point <= U'9') || (point >= U'a' && point <= U'z') ||
                 (point >= U'A' && point <= U'Z'));
    return u_ispunct(static_cast<UChar32>(point)) ||
           (U_GET_GC_MASK(static_cast<UChar32>(point)) & U_GC_S_MASK) != 0;
}

bool isAsciiPunctuation(char c) {
    return c > 0x20 && c < 0x7F && isPunctuation(static_cast<char32_t>(c));
}

// A run of "*" or "_" on the delimiter stack.
struct Delimiter {
    size_t node;
    char marker;
    size_t count;
    size_t original;
    bool canOpen;
    bool canClose;
    long previous;
    long next;
};

// One piece of output: markup before, escaped text (or remaining delimiter
// characters), markup after.
struct Node {
    std::string open;
    std::string text;
    std::string close;
    long delimiter = -1;
    bool raw = false; // `text` is markup already
};

struct Bracket {
    size_t node;
    long bottom; // the delimiters that came before it
    bool active;
};

class Converter {
  public:
    explicit Converter(std::string_view text) : m_text(text) { indexBackticks(); }

    std::string run() {
        size_t at = 0;
        std::string plain;
        auto flush = [&] {
            if (!plain.empty()) {
                m_nodes.push_back(Node{{}, std::move(plain), {}, -1, false});
                plain.clear();
            }
        };
        while (at < m_text.size()) {
            char c = m_text[at];
            if (c == '\\' && at + 1 < m_text.size() && isAsciiPunctuation(m_text[at + 1])) {
                plain += m_text[at + 1];
                at += 2;
            } else if (c == '`') {
                size_t length = runLength(at, '`');
                if (auto end = closingBackticks(at + length, length)) {
                    flush();
                    m_nodes.push_back(
                        Node{{}, "<tt>" + escaped(codeContent(at + length, *end)) + "</tt>", {}, -1, true});
                    at = *end + length;
                } else {
                    plain.append(m_text.substr(at, length));
                    at += length;
                }
            } else if (c == '<') {
                if (size_t end = autolinkEnd(at)) {
                    flush();
                    std::string_view target = m_text.substr(at + 1, end - at - 1);
                    m_nodes.push_back(
                        Node{"<a href=\"" + escaped(target) + "\">", escaped(target), "</a>", -1, true});
                    at = end + 1;
                } else {
                    plain += c;
                    ++at;
                }
            } else if (c == '*' || c == '_') {
                flush();
                size_t length = runLength(at, c);
                pushDelimiter(at, length, c);
                at += length;
            } else if (c == '[') {
                flush();
                m_nodes.push_back(Node{{}, "[", {}, -1, false});
                m_brackets.push_back(Bracket{m_nodes.size() - 1, m_tail, true});
                ++at;
            } else if (c == ']') {
                flush();
                at = closeBracket(at);
            } else {
                plain += c;
                ++at;
            }
        }
        flush();
        processEmphasis(-1);
        std::string out;
        for (const Node& node : m_nodes) {
            out += node.open;
            out += node.raw ? node.text : escaped(node.text);
            out += node.close;
        }
        return out;
    }

  private:
    size_t runLength(size_t at, char c) const {
        size_t end = at;
        while (end < m_text.size() && m_text[end] == c)
            ++end;
        return end - at;
    }

    // Every backtick run, by length, so that finding a closing run never
    // scans the text again: the cursor of each length only moves forward.
    void indexBackticks() {
        for (size_t at = 0; at < m_text.size();) {
            if (m_text[at] != '`') {
                ++at;
                continue;
            }
            // A backslash escapes only the first backtick of a run as an opener;
            // as a closer every run counts, as CommonMark reads it.
            size_t length = runLength(at, '`');
            m_runs[length].starts.push_back(at);
            at += length;
        }
    }

    std::optional<size_t> closingBackticks(size_t from, size_t length) {
        auto found = m_runs.find(length);
        if (found == m_runs.end())
            return std::nullopt;
        Runs& runs = found->second;
        while (runs.cursor < runs.starts.size() && runs.starts[runs.cursor] < from)
            ++runs.cursor;
        if (runs.cursor == runs.starts.size())
            return std::nullopt;
        return runs.starts[runs.cursor];
    }

    std::string codeContent(size_t begin, size_t end) const {
        std::string content(m_text.substr(begin, end - begin));
        for (char& c : content) {
            if (c == '\n')
                c = ' ';
        }
        if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
            content.find_first_not_of(' ') != std::string::npos)
            content = content.substr(1, content.size() - 2);
        return content;
    }

    // The position of the ">" of an autolink that starts at `at`, else 0.
    size_t autolinkEnd(size_t at) const {
        size_t scheme = at + 1;
        size_t end = scheme;
        while (end < m_text.size() && end - scheme < 33 &&
               (std::isalnum(static_cast<unsigned char>(m_text[end])) || m_text[end] == '+' ||
                m_text[end] == '.' || m_text[end] == '-'))
            ++end;
        size_t length = end - scheme;
        if (length < 2 || length > 32 || !std::isalpha(static_cast<unsigned char>(m_text[scheme])) ||
            end >= m_text.size() || m_text[end] != ':')
            return 0;
        for (++end; end < m_text.size(); ++end) {
            unsigned char c = static_cast<unsigned char>(m_text[end]);
            if (c == '>')
                return end;
            if (c <= 0x20 || c == '<')
                return 0;
        }
        return 0;
    }

    void pushDelimiter(size_t at, size_t length, char marker) {
        char32_t before = pointBefore(m_text, at);
        char32_t after = pointAt(m_text, at + length);
        bool beforeSpace = isSpace(before), afterSpace = isSpace(after);
        bool beforePunct = isPunctuation(before), afterPunct = isPunctuation(after);
        bool left = !afterSpace && (!afterPunct || beforeSpace || beforePunct);
        bool right = !beforeSpace && (!beforePunct || afterSpace || afterPunct);
        bool canOpen = marker == '*' ? left : left && (!right || beforePunct);
        bool canClose = marker == '*' ? right : right && (!left || afterPunct);
        m_nodes.push_back(Node{{}, std::string(length, marker), {}, -1, false});
        long id = static_cast<long>(m_delimiters.size());
        m_delimiters.push_back(
            Delimiter{m_nodes.size() - 1, marker, length, length, canOpen, canClose, m_tail, -1});
        m_nodes.back().delimiter = id;
        if (m_tail >= 0)
            m_delimiters[static_cast<size_t>(m_tail)].next = id;
        m_tail = id;
    }

    void removeDelimiter(long id) {
        Delimiter& d = m_delimiters[static_cast<size_t>(id)];
        if (d.previous >= 0)
            m_delimiters[static_cast<size_t>(d.previous)].next = d.next;
        if (d.next >= 0)
            m_delimiters[static_cast<size_t>(d.next)].previous = d.previous;
        else
            m_tail = d.previous;
    }

    // Matches emphasis among the delimiters created after `bottom`, then drops them.
    void processEmphasis(long bottom) {
        long first = m_tail;
        while (first >= 0 && m_delimiters[static_cast<size_t>(first)].previous > bottom)
            first = m_delimiters[static_cast<size_t>(first)].previous;
        if (first <= bottom)
            return;
        std::array<long, 12> openersBottom;
        openersBottom.fill(bottom);
        long closer = first;
        while (closer >= 0) {
            Delimiter& c = m_delimiters[static_cast<size_t>(closer)];
            if (!c.canClose) {
                closer = c.next;
                continue;
            }
            size_t key = (c.marker == '*' ? 0 : 6) + (c.canOpen ? 3 : 0) + c.original % 3;
            long opener = c.previous;
            bool found = false;
            while (opener > bottom && opener > openersBottom[key]) {
                const Delimiter& o = m_delimiters[static_cast<size_t>(opener)];
                if (o.canOpen && o.marker == c.marker) {
                    bool oddMatch = (o.canClose || c.canOpen) && (o.original + c.original) % 3 == 0 &&
                                    !(o.original % 3 == 0 && c.original % 3 == 0);
                    if (!oddMatch) {
                        found = true;
                        break;
                    }
                }
                opener = o.previous;
            }
            if (!found) {
                openersBottom[key] = c.previous;
                long next = c.next;
                if (!c.canOpen)
                    removeDelimiter(closer);
                closer = next;
                continue;
            }
            Delimiter& o = m_delimiters[static_cast<size_t>(opener)];
            size_t use = o.count >= 2 && c.count >= 2 ? 2 : 1;
            o.count -= use;
            c.count -= use;
            Node& openNode = m_nodes[o.node];
            Node& closeNode = m_nodes[c.node];
            openNode.text.resize(o.count);
            closeNode.text.resize(c.count);
            openNode.close = (use == 2 ? "<b>" : "<i>") + openNode.close;
            closeNode.open += use == 2 ? "</b>" : "</i>";
            // Delimiters between the pair can no longer match anything.
            for (long between = o.next; between != closer && between >= 0;) {
                long next = m_delimiters[static_cast<size_t>(between)].next;
                removeDelimiter(between);
                between = next;
            }
            if (o.count == 0)
                removeDelimiter(opener);
            if (c.count == 0) {
                long next = c.next;
                removeDelimiter(closer);
                closer = next;
            }
        }
        while (m_tail > bottom)
            removeDelimiter(m_tail);
    }

    // Reads "](destination title)" after a bracket; returns where to go on.
    size_t closeBracket(size_t at) {
        m_nodes.push_back(Node{{}, "]", {}, -1, false});
        if (m_brackets.empty())
            return at + 1;
        Bracket bracket = m_brackets.back();
        m_brackets.pop_back();
        if (!bracket.active)
            return at + 1;
        auto target = inlineTarget(at + 1);
        if (!target)
            return at + 1;
        processEmphasis(bracket.bottom);
        Node& open = m_nodes[bracket.node];
        open.text.clear();
        open.close = "<a href=\"" + escaped(target->first) + "\">";
        Node& close = m_nodes.back();
        close.text.clear();
        close.open = "</a>";
        // A link holds no other link.
        for (Bracket& earlier : m_brackets)
            earlier.active = false;
        return target->second;
    }

    // The destination of "(…)" at `at` and the position after its ")".
    std::optional<std::pair<std::string, size_t>> inlineTarget(size_t at) const {
        if (at >= m_text.size() || m_text[at] != '(')
            return std::nullopt;
        size_t p = at + 1;
        auto skipSpaces = [&] {
            while (p < m_text.size() && (m_text[p] == ' ' || m_text[p] == '\t' || m_text[p] == '\n'))
                ++p;
        };
        skipSpaces();
        std::string destination;
        if (p < m_text.size() && m_text[p] == '<') {
            for (++p;; ++p) {
                if (p >= m_text.size() || m_text[p] == '\n' || m_text[p] == '<')
                    return std::nullopt;
                if (m_text[p] == '>') {
                    ++p;
                    break;
                }
                if (m_text[p] == '\\' && p + 1 < m_text.size() && isAsciiPunctuation(m_text[p + 1]))
                    ++p;
                destination += m_text[p];
            }
        } else {
            int depth = 0;
            while (p < m_text.size()) {
                unsigned char c = static_cast<unsigned char>(m_text[p]);
                if (c <= 0x20)
                    break;
                if (c == '\\' && p + 1 < m_text.size() && isAsciiPunctuation(m_text[p + 1])) {
                    destination += m_text[p + 1];
                    p += 2;
                    continue;
                }
                if (c == '(') {
                    if (++depth > 32)
                        return std::nullopt;
                } else if (c == ')') {
                    if (depth == 0)
                        break;
                    --depth;
                }
                destination += static_cast<char>(c);
                ++p;
            }
            if (depth != 0)
                return std::nullopt;
        }
        size_t beforeTitle = p;
        skipSpaces();
        if (p < m_text.size() && p > beforeTitle &&
            (m_text[p] == '"' || m_text[p] == '\'' || m_text[p] == '(')) {
            char closing = m_text[p] == '(' ? ')' : m_text[p];
            for (++p; p < m_text.size() && m_text[p] != closing; ++p) {
                if (m_text[p] == '\\' && p + 1 < m_text.size())
                    ++p;
            }
            if (p >= m_text.size())
                return std::nullopt;
            ++p;
            skipSpaces();
        }
        if (p >= m_text.size() || m_text[p] != ')')
            return std::nullopt;
        return std::make_pair(std::move(destination), p + 1);
    }

    struct Runs {
        std::vector<size_t> starts;
        size_t cursor = 0;
    };

    std::string_view m_text;
    std::vector<Node> m_nodes;
    std::vector<Delimiter> m_delimiters;
    std::vector<Bracket> m_brackets;
    std::map<size_t, Runs> m_runs;
    long m_tail = -1;
};

} // namespace

std::string inlineMarkup(std::string_view text) {
    return Converter(text).run();
}

} // namespace Fenwix
