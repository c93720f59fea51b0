#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Fenwix {

// One block of a help page: the block structure of our small Markdown
// dialect. Inline Markdown stays in the texts; the views convert it.
struct MDBlock {
    enum class Kind { Heading, Paragraph, Code, List, Quote, Aside, Table, Rule };

    Kind kind = Kind::Paragraph;
    int level = 0;                              // Heading
    std::string text;                           // Heading, Paragraph, Code, Quote
    bool ordered = false;                       // List
    std::vector<std::string> items;             // List
    std::string asideKind;                      // Aside
    std::string title;                          // Aside
    std::vector<MDBlock> blocks;                // Aside
    std::vector<std::string> headers;           // Table
    std::vector<std::vector<std::string>> rows; // Table

    MDBlock() = default;
    MDBlock(const MDBlock&) = default;
    MDBlock(MDBlock&&) noexcept = default;
    MDBlock& operator=(const MDBlock&) = default;
    MDBlock& operator=(MDBlock&&) noexcept = default;
    // Takes nested asides apart one level at a time: a page may nest them
    // as deep as it has lines.
    ~MDBlock();

    // The blocks of a page text, in document order. Never fails; linear in
    // the text, however deeply asides are opened without being closed.
    // With a limit, reading stops once that many blocks (nested ones
    // counted) were made: a page of tiny blocks takes hundreds of bytes per
    // byte as blocks, more than anyone draws.
    static std::vector<MDBlock> parse(std::string_view text,
                                      size_t limit = std::numeric_limits<size_t>::max());

    // The line tests, on one line's trimmed form unless the name says raw.
    static std::optional<std::pair<std::string, std::string>> asideOpener(std::string_view trimmedLine);
    static std::optional<std::pair<int, std::string>> heading(std::string_view trimmedLine);
    static bool isTableSeparator(std::string_view rawLine);
    static std::vector<std::string> cells(std::string_view trimmedLine);
    static std::optional<std::string> listItem(std::string_view trimmedLine);
};

// The text rules of the dialect, shared with the parser's tests.
namespace MarkdownText {

// Removes tabs and space separators at both ends, whole characters only.
std::string_view trim(std::string_view text);
// Whether `text` begins with the characters of the ASCII `prefix`.
bool beginsWith(std::string_view text, std::string_view prefix);
// Whether the trimmed line has the shape of a table line: "|" … "|".
bool isTableLine(std::string_view trimmedLine);
// Replaces every CR LF by LF and splits at LF.
std::vector<std::string_view> splitLines(std::string_view text, std::string& storage);

} // namespace MarkdownText

} // namespace Fenwix
