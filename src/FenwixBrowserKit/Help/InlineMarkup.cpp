#include "FenwixBrowserKit/Help/InlineMarkup.h"

#include <glib.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "Platform/GLibPtr.h"

namespace Fenwix {

namespace {

// Hands `text` to `emit` in pieces, escaped exactly as g_markup_escape_text()
// escapes it, without a string of its own per piece: a help text can have a
// million pieces.
template <typename Emit> void escape(std::string_view text, Emit&& emit) {
    auto reference = [&emit](unsigned value) {
        static constexpr char Digits[] = "0123456789abcdef";
        char out[6] = {'&', '#', 'x'};
        size_t length = 3;
        if (value >= 0x10)
            out[length++] = Digits[value >> 4];
        out[length++] = Digits[value & 0xF];
        out[length++] = ';';
        emit(std::string_view(out, length));
    };
    size_t plain = 0; // the start of the characters that stay as they are
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const char* entity = nullptr;
        switch (c) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '\'':
            entity = "&apos;";
            break;
        case '"':
            entity = "&quot;";
            break;
        default:
            break;
        }
        const bool control =
            (c >= 0x1 && c <= 0x8) || c == 0xB || c == 0xC || (c >= 0xE && c <= 0x1F) || c == 0x7F;
        // A C1 control character (U+0080 to U+009F but U+0085).
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
                        static_cast<unsigned char>(text[i + 1]) != 0x85;
        if (!entity && !control && !c1)
            continue;
        emit(text.substr(plain, i - plain));
        if (entity)
            emit(std::string_view(entity));
        else if (control)
            reference(c);
        else
            reference(static_cast<unsigned char>(text[++i]));
        plain = i + 1;
    }
    emit(text.substr(plain));
}

void appendEscaped(std::string& out, std::string_view text) {
    escape(text, [&out](std::string_view piece) { out += piece; });
}

size_t escapedSize(std::string_view text) {
    size_t size = 0;
    escape(text, [&size](std::string_view piece) { size += piece.size(); });
    return size;
}

std::string escapedMarkup(std::string_view text) {
    std::string out;
    appendEscaped(out, text);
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

bool hasBlankOrControl(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// Positions and ids are 32-bit: a help text has millions of pieces, and
// inlineMarkup() converts no text of MaxConverted bytes or more.
using Id = int32_t;
constexpr size_t MaxConverted = 64 * 1024 * 1024;

// One piece of output. Texts and markup live in the converter's one buffer,
// so a piece costs a few words however many there are.
struct Node {
    enum class Kind : uint8_t { Text, Markup, Delimiter };
    uint32_t begin = 0; // in the buffer; the delimiter's id for Delimiter
    uint32_t length = 0;
    Kind kind = Kind::Text;
};

// A pair of emphasis delimiters matched: the tags it puts after its opener's
// characters and before its closer's.
struct Match {
    Id nextOfOpener = -1; // the opener's match before: its tags nest inside out
    bool strong = false;
    // A closer takes all its matches one after the other, so they follow
    // each other in the list of matches; this one is its last.
    bool lastOfCloser = true;
};

// A run of "*" or "_" on the delimiter stack.
struct Delimiter {
    uint32_t count = 0; // characters not matched yet
    Id previous = -1;
    Id next = -1;
    Id lastAsOpener = -1;
    Id firstAsCloser = -1;
    char marker = '*';
    uint8_t originalModulo3 = 0; // the run's length, modulo 3, for the rule of three
    bool canOpen = false;
    bool canClose = false;
};

struct Bracket {
    uint32_t node;
    Id bottom; // the delimiters that came before it
};

class Converter {
  public:
    explicit Converter(std::string_view text) : m_text(text) {
        indexBackticks();
        reserve();
    }

    std::string run() {
        size_t at = 0;
        while (at < m_text.size()) {
            char c = m_text[at];
            if (c == '\\' && at + 1 < m_text.size() && isAsciiPunctuation(m_text[at + 1])) {
                m_buffer += m_text[at + 1];
                at += 2;
            } else if (c == '`') {
                size_t length = runLength(at, '`');
                if (auto end = closingBackticks(at + length, length)) {
                    pushMarkup("<tt>" + escapedMarkup(codeContent(at + length, *end)) + "</tt>");
                    at = *end + length;
                } else {
                    m_buffer.append(m_text.substr(at, length));
                    at += length;
                }
            } else if (c == '<') {
                size_t end = autolinkEnd(at);
                std::string_view target = end ? m_text.substr(at + 1, end - at - 1) : std::string_view();
                if (end && isWebAddress(target)) {
                    const std::string shown = escapedMarkup(target);
                    pushMarkup("<a href=\"" + shown + "\">" + shown + "</a>");
                    at = end + 1;
                } else {
                    m_buffer += c;
                    ++at;
                }
            } else if (c == '*' || c == '_') {
                size_t length = runLength(at, c);
                pushDelimiter(at, length, c);
                at += length;
            } else if (c == '[') {
                flush();
                m_buffer += c;
                flush();
                m_brackets.push_back(Bracket{static_cast<uint32_t>(m_nodes.size() - 1), m_tail});
                ++at;
            } else if (c == ']') {
                at = closeBracket(at);
            } else {
                m_buffer += c;
                ++at;
            }
        }
        flush();
        processEmphasis(-1);
        return render();
    }

  private:
    // Makes the text added to the buffer since the last piece a piece of its own.
    void flush() {
        if (m_buffer.size() > m_pieceStart)
            m_nodes.push_back(Node{static_cast<uint32_t>(m_pieceStart),
                                   static_cast<uint32_t>(m_buffer.size() - m_pieceStart), Node::Kind::Text});
        m_pieceStart = m_buffer.size();
    }

    void pushMarkup(std::string_view markup) {
        flush();
        m_buffer.append(markup);
        m_nodes.push_back(Node{static_cast<uint32_t>(m_pieceStart), static_cast<uint32_t>(markup.size()),
                               Node::Kind::Markup});
        m_pieceStart = m_buffer.size();
    }

    // Turns a piece into `markup` (nothing when empty).
    void replaceWithMarkup(Node& node, std::string_view markup) {
        node.kind = Node::Kind::Markup;
        node.begin = static_cast<uint32_t>(m_buffer.size());
        node.length = static_cast<uint32_t>(markup.size());
        m_buffer.append(markup);
        m_pieceStart = m_buffer.size();
    }

    // Room for what the text can need, so that nothing is copied as it grows:
    // on a text of a million delimiters that copying, and the memory it
    // touches, is most of the work.
    void reserve() {
        size_t runs = 0;
        size_t marks = 0;
        size_t pieces = 0;
        char previous = 0;
        for (char c : m_text) {
            if (c == '*' || c == '_') {
                ++marks;
                runs += c != previous;
            } else if (c == '[' || c == ']' || c == '`' || c == '<') {
                ++pieces;
            }
            previous = c;
        }
        m_delimiters.reserve(runs);
        // A match takes at least one character from each of two runs.
        m_matches.reserve(marks / 2);
        // Each delimiter, bracket, code span or autolink, and the text before it.
        m_nodes.reserve(2 * (runs + pieces) + 1);
        m_buffer.reserve(m_text.size() + 1);
    }

    // The length of the markup render() makes, found before it is made.
    size_t renderedSize() const {
        size_t size = 0;
        for (const Node& node : m_nodes) {
            switch (node.kind) {
            case Node::Kind::Text:
                size += escapedSize(std::string_view(m_buffer).substr(node.begin, node.length));
                break;
            case Node::Kind::Markup:
                size += node.length;
                break;
            case Node::Kind::Delimiter:
                size += m_delimiters[node.begin].count;
                break;
            }
        }
        // "<b>" and "</b>", or "<i>" and "</i>".
        return size + 7 * m_matches.size();
    }

    std::string render() const {
        std::string out;
        out.reserve(renderedSize());
        const std::string_view buffer(m_buffer);
        for (const Node& node : m_nodes) {
            switch (node.kind) {
            case Node::Kind::Text:
                appendEscaped(out, buffer.substr(node.begin, node.length));
                break;
            case Node::Kind::Markup:
                out += buffer.substr(node.begin, node.length);
                break;
            case Node::Kind::Delimiter: {
                const Delimiter& d = m_delimiters[node.begin];
                for (Id m = d.firstAsCloser; m >= 0; m = match(m).lastOfCloser ? -1 : m + 1)
                    out += match(m).strong ? "</b>" : "</i>";
                out.append(d.count, d.marker);
                for (Id m = d.lastAsOpener; m >= 0; m = match(m).nextOfOpener)
                    out += match(m).strong ? "<b>" : "<i>";
                break;
            }
            }
        }
        return out;
    }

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
        flush();
        char32_t before = pointBefore(m_text, at);
        char32_t after = pointAt(m_text, at + length);
        bool beforeSpace = isSpace(before), afterSpace = isSpace(after);
        bool beforePunct = isPunctuation(before), afterPunct = isPunctuation(after);
        bool left = !afterSpace && (!afterPunct || beforeSpace || beforePunct);
        bool right = !beforeSpace && (!beforePunct || afterSpace || afterPunct);
        bool canOpen = marker == '*' ? left : left && (!right || beforePunct);
        bool canClose = marker == '*' ? right : right && (!left || afterPunct);
        const Id id = static_cast<Id>(m_delimiters.size());
        m_nodes.push_back(Node{static_cast<uint32_t>(id), 0, Node::Kind::Delimiter});
        Delimiter d;
        d.count = static_cast<uint32_t>(length);
        d.originalModulo3 = static_cast<uint8_t>(length % 3);
        d.previous = m_tail;
        d.marker = marker;
        d.canOpen = canOpen;
        d.canClose = canClose;
        m_delimiters.push_back(d);
        if (m_tail >= 0)
            delimiter(m_tail).next = id;
        m_tail = id;
    }

    Delimiter& delimiter(Id id) { return m_delimiters[static_cast<size_t>(id)]; }
    Match& match(Id id) { return m_matches[static_cast<size_t>(id)]; }
    const Match& match(Id id) const { return m_matches[static_cast<size_t>(id)]; }

    void removeDelimiter(Id id) {
        Delimiter& d = delimiter(id);
        if (d.previous >= 0)
            delimiter(d.previous).next = d.next;
        if (d.next >= 0)
            delimiter(d.next).previous = d.previous;
        else
            m_tail = d.previous;
    }

    void addMatch(Delimiter& opener, Delimiter& closer, bool strong) {
        const Id id = static_cast<Id>(m_matches.size());
        if (closer.firstAsCloser < 0)
            closer.firstAsCloser = id;
        else
            m_matches.back().lastOfCloser = false;
        m_matches.push_back(Match{opener.lastAsOpener, strong, true});
        opener.lastAsOpener = id;
    }

    // Matches emphasis among the delimiters created after `bottom`, then drops them.
    void processEmphasis(Id bottom) {
        Id first = m_tail;
        while (first >= 0 && delimiter(first).previous > bottom)
            first = delimiter(first).previous;
        if (first <= bottom)
            return;
        std::array<Id, 12> openersBottom;
        openersBottom.fill(bottom);
        Id closer = first;
        while (closer >= 0) {
            Delimiter& c = delimiter(closer);
            if (!c.canClose) {
                closer = c.next;
                continue;
            }
            size_t key = (c.marker == '*' ? 0 : 6) + (c.canOpen ? 3 : 0) + c.originalModulo3;
            Id opener = c.previous;
            bool found = false;
            while (opener > bottom && opener > openersBottom[key]) {
                const Delimiter& o = delimiter(opener);
                if (o.canOpen && o.marker == c.marker) {
                    bool oddMatch = (o.canClose || c.canOpen) &&
                                    (o.originalModulo3 + c.originalModulo3) % 3 == 0 &&
                                    !(o.originalModulo3 == 0 && c.originalModulo3 == 0);
                    if (!oddMatch) {
                        found = true;
                        break;
                    }
                }
                opener = o.previous;
            }
            if (!found) {
                openersBottom[key] = c.previous;
                Id next = c.next;
                if (!c.canOpen)
                    removeDelimiter(closer);
                closer = next;
                continue;
            }
            Delimiter& o = delimiter(opener);
            uint32_t use = o.count >= 2 && c.count >= 2 ? 2 : 1;
            o.count -= use;
            c.count -= use;
            addMatch(o, c, use == 2);
            // Delimiters between the pair can no longer match anything.
            for (Id between = o.next; between != closer && between >= 0;) {
                Id next = delimiter(between).next;
                removeDelimiter(between);
                between = next;
            }
            if (o.count == 0)
                removeDelimiter(opener);
            if (c.count == 0) {
                Id next = c.next;
                removeDelimiter(closer);
                closer = next;
            }
        }
        while (m_tail > bottom)
            removeDelimiter(m_tail);
    }

    // Reads "](destination title)" after a bracket; returns where to go on.
    size_t closeBracket(size_t at) {
        flush();
        m_buffer += ']';
        flush();
        if (m_brackets.empty())
            return at + 1;
        Bracket bracket = m_brackets.back();
        m_brackets.pop_back();
        const bool active = m_brackets.size() >= m_inactiveBelow;
        m_inactiveBelow = std::min(m_inactiveBelow, m_brackets.size());
        if (!active)
            return at + 1;
        auto target = inlineTarget(at + 1);
        if (!target)
            return at + 1;
        processEmphasis(bracket.bottom);
        // A target the help may not follow leaves the label as plain text.
        const bool kept = isHelpLinkTarget(target->first);
        replaceWithMarkup(m_nodes[bracket.node],
                          kept ? "<a href=\"" + escapedMarkup(target->first) + "\">" : "");
        replaceWithMarkup(m_nodes.back(), kept ? "</a>" : "");
        // A link holds no other link: every bracket still open is inactive.
        m_inactiveBelow = m_brackets.size();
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
            const char opening = m_text[p];
            const char closing = opening == '(' ? ')' : opening;
            for (++p; p < m_text.size() && m_text[p] != closing; ++p) {
                // A title in parentheses holds no unescaped "(": it ends the
                // search, which would otherwise go to the end of the text
                // for every link of a line of "[a](b (".
                if (opening == '(' && m_text[p] == '(')
                    return std::nullopt;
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
    std::string m_buffer;
    size_t m_pieceStart = 0;
    std::vector<Node> m_nodes;
    std::vector<Delimiter> m_delimiters;
    std::vector<Match> m_matches;
    std::vector<Bracket> m_brackets;
    // Brackets below this height of the stack can no longer open a link.
    size_t m_inactiveBelow = 0;
    std::map<size_t, Runs> m_runs;
    Id m_tail = -1;
};

} // namespace

bool isWebAddress(std::string_view url) {
    if (url.empty() || hasBlankOrControl(url))
        return false;
    const std::string text(url);
    const auto uri = Platform::adoptGRef(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri)
        return false;
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    return (g_ascii_strcasecmp(scheme, "https") == 0 || g_ascii_strcasecmp(scheme, "http") == 0) && host &&
           *host;
}

bool isHelpLinkTarget(std::string_view target) {
    if (isWebAddress(target))
        return true;
    if (hasBlankOrControl(target) || target.find('\\') != std::string_view::npos || target.starts_with("//"))
        return false;
    // Without a scheme: a ":" may not come before the first "/", "?" or "#"
    // (that would be a scheme, whatever its letters).
    const size_t colon = target.find(':');
    return colon == std::string_view::npos || colon > target.find_first_of("/?#");
}

std::string inlineMarkup(std::string_view text) {
    if (text.size() >= MaxConverted)
        return escapedMarkup(text);
    return Converter(text).run();
}

} // namespace Fenwix
