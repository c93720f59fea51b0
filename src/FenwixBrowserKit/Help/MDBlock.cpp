#include "FenwixBrowserKit/Help/MDBlock.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>

#include "Platform/Unicode.h"

namespace Fenwix {

namespace {

constexpr std::string_view Fence = "```";
constexpr std::string_view AsideMarker = ":::";

struct Decoded {
    char32_t point;
    size_t length;
};

Decoded decodeAt(std::string_view text, size_t at) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80)
        return {byte, 1};
    UChar32 point = 0;
    int32_t offset = static_cast<int32_t>(at);
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()), point);
    if (point < 0)
        point = 0xFFFD;
    return {static_cast<char32_t>(point), static_cast<size_t>(offset) - at};
}

// The start of the code point that ends right before `at`.
size_t previousStart(std::string_view text, size_t at) {
    size_t start = at - 1;
    while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    return start;
}

int clusterBreak(char32_t point) {
    return u_getIntPropertyValue(static_cast<UChar32>(point), UCHAR_GRAPHEME_CLUSTER_BREAK);
}

// A point that joins the character before it (no cluster boundary before it).
bool extendsCluster(char32_t point) {
    if (point < 0x80)
        return false;
    int kind = clusterBreak(point);
    return kind == U_GCB_EXTEND || kind == U_GCB_ZWJ || kind == U_GCB_SPACING_MARK;
}

// Whether a character boundary lies at `at` as seen from what follows.
bool boundaryAt(std::string_view text, size_t at) {
    return at >= text.size() || !extendsCluster(decodeAt(text, at).point);
}

// A point that joins the character after it.
bool prependsBefore(std::string_view text, size_t at) {
    if (at == 0 || static_cast<unsigned char>(text[at - 1]) < 0x80)
        return false;
    return clusterBreak(decodeAt(text, previousStart(text, at)).point) == U_GCB_PREPEND;
}

// Whether the character at `at` is exactly the ASCII character `c`.
bool charIs(std::string_view text, size_t at, char c) {
    return at < text.size() && text[at] == c && boundaryAt(text, at + 1) && !prependsBefore(text, at);
}

// The end of the character (extended grapheme cluster) that starts at `at`.
size_t characterEnd(std::string_view text, size_t at) {
    Decoded first = decodeAt(text, at);
    size_t end = at + first.length;
    if (first.point >= 0x80 && clusterBreak(first.point) == U_GCB_PREPEND && end < text.size()) {
        Decoded next = decodeAt(text, end);
        int kind = clusterBreak(next.point);
        if (kind != U_GCB_CONTROL && kind != U_GCB_CR && kind != U_GCB_LF)
            end += next.length;
    }
    while (end < text.size()) {
        Decoded next = decodeAt(text, end);
        if (!extendsCluster(next.point))
            break;
        end += next.length;
    }
    return end;
}

bool isWhitespace(char32_t point) {
    if (point < 0x80)
        return point == U' ' || point == U'\t';
    return Platform::Unicode::isSpaceOrTab(point);
}

bool isLetter(char32_t point) {
    if (point < 0x80)
        return (point >= U'a' && point <= U'z') || (point >= U'A' && point <= U'Z');
    return Platform::Unicode::isAlphabetic(point);
}

bool isNumberCharacter(char32_t point) {
    if (point < 0x80)
        return point >= U'0' && point <= U'9';
    return Platform::Unicode::isNumeric(point);
}

bool isHeadingLine(std::string_view line) {
    size_t count = 0;
    while (count < line.size() && count < 7 && line[count] == '#')
        ++count;
    // A "#" joined by a mark is another character and ends the run.
    if (count > 0 && !boundaryAt(line, count))
        --count;
    return count >= 1 && count <= 6 && charIs(line, count, ' ');
}

std::optional<std::string_view> listItemText(std::string_view line) {
    if ((charIs(line, 0, '-') || charIs(line, 0, '*')) && charIs(line, 1, ' '))
        return line.substr(2);
    size_t at = 0;
    while (at < line.size() && isNumberCharacter(decodeAt(line, at).point))
        at = characterEnd(line, at);
    if (at > 0 && charIs(line, at, '.') && charIs(line, at + 1, ' '))
        return line.substr(at + 2);
    return std::nullopt;
}

bool endsParagraph(std::string_view line) {
    return line.empty() || MarkdownText::beginsWith(line, Fence) ||
           MarkdownText::beginsWith(line, AsideMarker) || isHeadingLine(line) || listItemText(line) ||
           charIs(line, 0, '>') || line == "---" || MarkdownText::isTableLine(line);
}

size_t trailingCarriageReturns(std::string_view line) {
    size_t count = 0;
    while (count < line.size() && line[line.size() - 1 - count] == '\r')
        ++count;
    return count;
}

constexpr size_t Never = std::numeric_limits<size_t>::max();

// The first line in a range whose closer need is at most a bound: a min tree,
// so that finding an aside's closer costs O(log n) whatever the nesting.
class CloserIndex {
  public:
    explicit CloserIndex(const std::vector<size_t>& needs) : m_size(1) {
        while (m_size < needs.size())
            m_size *= 2;
        m_tree.assign(2 * m_size, Never);
        std::copy(needs.begin(), needs.end(), m_tree.begin() + static_cast<std::ptrdiff_t>(m_size));
        for (size_t node = m_size - 1; node >= 1; --node)
            m_tree[node] = std::min(m_tree[2 * node], m_tree[2 * node + 1]);
    }
    // The first index in [from, to) whose need is at most `bound`, else none.
    std::optional<size_t> first(size_t from, size_t to, size_t bound) const {
        if (from >= to)
            return std::nullopt;
        return search(1, 0, m_size, from, to, bound);
    }

  private:
    std::optional<size_t> search(size_t node, size_t low, size_t high, size_t from, size_t to,
                                 size_t bound) const {
        if (high <= from || low >= to || m_tree[node] > bound)
            return std::nullopt;
        if (high - low == 1)
            return low;
        size_t middle = (low + high) / 2;
        if (auto found = search(2 * node, low, middle, from, to, bound))
            return found;
        return search(2 * node + 1, middle, high, from, to, bound);
    }
    size_t m_size;
    std::vector<size_t> m_tree;
};

// One document being read: the whole text, or an aside's body. The body of
// an aside is read as the text its lines would form when joined again with
// line feeds: every line but the body's last loses one trailing CR per level
// of asides around it (the CR and the joining LF read as one line break).
struct Frame {
    size_t end;
    size_t depth;
    size_t lastStrip; // how many CRs the frame's last line loses
    size_t cursor;
    size_t resume; // where the enclosing frame goes on after this aside
    std::string kind;
    std::string title;
    std::vector<MDBlock> blocks;
};

class Parser {
  public:
    Parser(std::string_view text, size_t limit) : m_limit(limit) {
        m_lines = MarkdownText::splitLines(text, m_storage);
        m_trailingCRs.reserve(m_lines.size());
        for (std::string_view line : m_lines)
            m_trailingCRs.push_back(
                static_cast<uint32_t>(std::min<size_t>(trailingCarriageReturns(line), Most)));
    }

    std::vector<MDBlock> run() {
        m_frames.push_back(Frame{m_lines.size(), 0, 0, 0, 0, {}, {}, {}});
        for (;;) {
            Frame& frame = m_frames.back();
            // Past the limit every open document ends where it stands.
            if (m_produced >= m_limit)
                frame.cursor = frame.end;
            if (frame.cursor >= frame.end) {
                if (m_frames.size() == 1)
                    break;
                Frame done = std::move(m_frames.back());
                m_frames.pop_back();
                MDBlock aside;
                aside.kind = MDBlock::Kind::Aside;
                aside.asideKind = std::move(done.kind);
                aside.title = std::move(done.title);
                aside.blocks = std::move(done.blocks);
                m_frames.back().blocks.push_back(std::move(aside));
                ++m_produced;
                m_frames.back().cursor = done.resume;
                continue;
            }
            step();
        }
        return std::move(m_frames.front().blocks);
    }

  private:
    std::string_view raw(size_t index) const {
        const Frame& frame = m_frames.back();
        size_t strip = index + 1 < frame.end ? frame.depth : frame.lastStrip;
        std::string_view line = m_lines[index];
        return line.substr(0, line.size() - std::min<size_t>(strip, m_trailingCRs[index]));
    }
    std::string_view trimmed(size_t index) const { return MarkdownText::trim(raw(index)); }

    void produce(MDBlock block) {
        m_frames.back().blocks.push_back(std::move(block));
        ++m_produced;
    }

    // Made on the first aside: most pages have none.
    const CloserIndex& closers() {
        if (!m_closers) {
            std::vector<size_t> needs;
            needs.reserve(m_lines.size());
            for (size_t i = 0; i < m_lines.size(); ++i) {
                std::string_view line = m_lines[i];
                bool closer =
                    MarkdownText::trim(line.substr(0, line.size() - m_trailingCRs[i])) == AsideMarker;
                needs.push_back(closer ? m_trailingCRs[i] : Never);
            }
            m_closers.emplace(needs);
        }
        return *m_closers;
    }

    void step() {
        Frame& frame = m_frames.back();
        size_t at = frame.cursor;
        std::string_view line = trimmed(at);
        if (line.empty()) {
            frame.cursor = at + 1;
            return;
        }
        if (MarkdownText::beginsWith(line, Fence))
            return readCode();
        if (MarkdownText::beginsWith(line, AsideMarker)) {
            if (auto opener = MDBlock::asideOpener(line))
                return openAside(std::move(opener->first), std::move(opener->second));
        }
        if (auto heading = MDBlock::heading(line)) {
            MDBlock block;
            block.kind = MDBlock::Kind::Heading;
            block.level = heading->first;
            block.text = std::move(heading->second);
            produce(std::move(block));
            frame.cursor = at + 1;
            return;
        }
        if (line == "---" || line == "***" || line == "___") {
            MDBlock rule;
            rule.kind = MDBlock::Kind::Rule;
            produce(std::move(rule));
            frame.cursor = at + 1;
            return;
        }
        if (MarkdownText::isTableLine(line) && at + 1 < frame.end && MDBlock::isTableSeparator(raw(at + 1)))
            return readTable();
        if (charIs(line, 0, '>'))
            return readQuote();
        if (listItemText(line))
            return readList();
        readParagraph();
    }

    void readCode() {
        Frame& frame = m_frames.back();
        size_t at = frame.cursor + 1;
        std::string code;
        bool first = true;
        while (at < frame.end && !MarkdownText::beginsWith(trimmed(at), Fence)) {
            if (!first)
                code += '\n';
            code += raw(at);
            first = false;
            ++at;
        }
        MDBlock block;
        block.kind = MDBlock::Kind::Code;
        block.text = std::move(code);
        produce(std::move(block));
        frame.cursor = at < frame.end ? at + 1 : frame.end;
    }

    void openAside(std::string kind, std::string title) {
        Frame& frame = m_frames.back();
        size_t opener = frame.cursor;
        // The closer is the first line of this frame that reads as ":::":
        // all but the frame's last line lose `depth` CRs, the last `lastStrip`.
        std::optional<size_t> closer;
        if (frame.end > opener + 1) {
            closer = closers().first(opener + 1, frame.end - 1, frame.depth);
            if (!closer && closers().first(frame.end - 1, frame.end, frame.lastStrip))
                closer = frame.end - 1;
        }
        Frame body;
        body.depth = frame.depth + 1;
        body.cursor = opener + 1;
        if (closer) {
            body.end = *closer;
            body.lastStrip = frame.depth;
            body.resume = *closer + 1;
        } else {
            body.end = frame.end;
            body.lastStrip = frame.lastStrip;
            body.resume = frame.end;
        }
        body.kind = std::move(kind);
        body.title = std::move(title);
        m_frames.push_back(std::move(body));
    }

    void readTable() {
        Frame& frame = m_frames.back();
        MDBlock block;
        block.kind = MDBlock::Kind::Table;
        block.headers = MDBlock::cells(trimmed(frame.cursor));
        size_t at = frame.cursor + 2;
        while (at < frame.end) {
            std::string_view line = trimmed(at);
            if (!MarkdownText::isTableLine(line))
                break;
            block.rows.push_back(MDBlock::cells(line));
            ++at;
        }
        produce(std::move(block));
        frame.cursor = at;
    }

    void readQuote() {
        Frame& frame = m_frames.back();
        std::string text;
        size_t at = frame.cursor;
        while (at < frame.end) {
            std::string_view line = trimmed(at);
            if (!charIs(line, 0, '>'))
                break;
            if (at != frame.cursor)
                text += ' ';
            text += MarkdownText::trim(line.substr(1));
            ++at;
        }
        MDBlock block;
        block.kind = MDBlock::Kind::Quote;
        block.text = std::move(text);
        produce(std::move(block));
        frame.cursor = at;
    }

    void readList() {
        Frame& frame = m_frames.back();
        MDBlock block;
        block.kind = MDBlock::Kind::List;
        std::string_view first = trimmed(frame.cursor);
        block.ordered = isNumberCharacter(decodeAt(first, 0).point);
        size_t at = frame.cursor;
        while (at < frame.end) {
            std::string_view rawLine = raw(at);
            std::string_view line = MarkdownText::trim(rawLine);
            if (auto item = listItemText(line)) {
                block.items.emplace_back(*item);
            } else if (!block.items.empty() && !line.empty() && charIs(rawLine, 0, ' ')) {
                block.items.back() += ' ';
                block.items.back() += line;
            } else {
                break;
            }
            ++at;
        }
        produce(std::move(block));
        frame.cursor = at;
    }

    void readParagraph() {
        Frame& frame = m_frames.back();
        std::string text(trimmed(frame.cursor));
        size_t at = frame.cursor + 1;
        while (at < frame.end) {
            std::string_view line = trimmed(at);
            if (endsParagraph(line))
                break;
            text += ' ';
            text += line;
            ++at;
        }
        MDBlock block;
        block.kind = MDBlock::Kind::Paragraph;
        block.text = std::move(text);
        produce(std::move(block));
        frame.cursor = at;
    }

    // A line's trailing CRs matter only up to the depth of asides, which a
    // page of a thousand million lines could not reach.
    static constexpr size_t Most = std::numeric_limits<uint32_t>::max();

    size_t m_limit;
    size_t m_produced = 0;
    std::string m_storage;
    std::vector<std::string_view> m_lines;
    std::vector<uint32_t> m_trailingCRs;
    std::optional<CloserIndex> m_closers;
    std::vector<Frame> m_frames;
};

} // namespace

namespace MarkdownText {

std::string_view trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        Decoded point = decodeAt(text, begin);
        if (!isWhitespace(point.point) || !boundaryAt(text, begin + point.length))
            break;
        begin += point.length;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = previousStart(text, end);
        if (!isWhitespace(decodeAt(text, start).point) || prependsBefore(text, start))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool beginsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix && boundaryAt(text, prefix.size());
}

bool isTableLine(std::string_view line) {
    return line.size() >= 2 && charIs(line, 0, '|') && line.back() == '|' &&
           !prependsBefore(line, line.size() - 1);
}

std::vector<std::string_view> splitLines(std::string_view text, std::string& storage) {
    storage.clear();
    storage.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
            continue;
        storage += text[at];
    }
    std::vector<std::string_view> lines;
    std::string_view all(storage);
    size_t start = 0;
    for (;;) {
        size_t end = all.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(all.substr(start));
            break;
        }
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace MarkdownText

MDBlock::~MDBlock() {
    if (blocks.empty())
        return;
    std::vector<MDBlock> pending = std::move(blocks);
    while (!pending.empty()) {
        MDBlock last = std::move(pending.back());
        pending.pop_back();
        for (MDBlock& inner : last.blocks)
            pending.push_back(std::move(inner));
        last.blocks.clear();
    }
}

std::vector<MDBlock> MDBlock::parse(std::string_view text, size_t limit) {
    return Parser(text, limit).run();
}

std::optional<std::pair<std::string, std::string>> MDBlock::asideOpener(std::string_view line) {
    if (!MarkdownText::beginsWith(line, AsideMarker))
        return std::nullopt;
    std::string_view rest = line.substr(AsideMarker.size());
    size_t at = 0;
    while (at < rest.size() && isLetter(decodeAt(rest, at).point))
        at = characterEnd(rest, at);
    if (at == 0)
        return std::nullopt;
    std::string kind(rest.substr(0, at));
    size_t firstEnd = characterEnd(kind, 0);
    std::string title =
        Platform::Unicode::uppercased(std::string_view(kind).substr(0, firstEnd)) + kind.substr(firstEnd);
    std::string_view after = rest.substr(at);
    if (charIs(after, 0, '[')) {
        for (size_t close = 1; close < after.size(); ++close) {
            if (charIs(after, close, ']')) {
                title = std::string(after.substr(1, close - 1));
                break;
            }
        }
    }
    return std::make_pair(std::move(kind), std::move(title));
}

std::optional<std::pair<int, std::string>> MDBlock::heading(std::string_view line) {
    if (!isHeadingLine(line))
        return std::nullopt;
    size_t count = line.find_first_not_of('#');
    return std::make_pair(static_cast<int>(count), std::string(MarkdownText::trim(line.substr(count))));
}

bool MDBlock::isTableSeparator(std::string_view rawLine) {
    std::string_view line = MarkdownText::trim(rawLine);
    if (!MarkdownText::isTableLine(line))
        return false;
    return line.substr(1, line.size() - 2).find_first_not_of("-:| ") == std::string_view::npos;
}

std::vector<std::string> MDBlock::cells(std::string_view line) {
    size_t begin = 0;
    size_t end = line.size();
    while (begin < end && charIs(line, begin, '|'))
        ++begin;
    while (end > begin && line[end - 1] == '|' && !prependsBefore(line, end - 1))
        --end;
    std::string_view inner = line.substr(begin, end - begin);
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t at = 0; at <= inner.size(); ++at) {
        if (at == inner.size() || charIs(inner, at, '|')) {
            pieces.emplace_back(MarkdownText::trim(inner.substr(start, at - start)));
            start = at + 1;
        }
    }
    return pieces;
}

std::optional<std::string> MDBlock::listItem(std::string_view line) {
    if (auto text = listItemText(line))
        return std::string(*text);
    return std::nullopt;
}

} // namespace Fenwix
