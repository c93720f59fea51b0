#include "TrellikProtocol/LargeStrings.h"

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Platform/Unicode.h"

namespace Trellik::LargeStrings {

namespace {

namespace Json = Platform::Json;

// A lifted string stands in the text as "\u0000L<index>". Neither reader nor
// writer lifts anything when another string holds a NUL, so the mark is
// never mistaken for a string of the frame's own.
constexpr std::string_view PlaceholderInText = "\"\\u0000L";
constexpr std::string_view NulEscape = "\\u0000";
constexpr char PlaceholderLead[] = {'\0', 'L'};

constexpr uint64_t Ones = 0x0101010101010101ULL;
constexpr uint64_t Highs = 0x8080808080808080ULL;

// Word-at-a-time tests over eight bytes: whether any byte is below `n`
// (n <= 0x80), or equal to `c`. Exact about "any", which is all we ask.
constexpr uint64_t anyBelow(uint64_t word, uint8_t n) {
    return (word - Ones * n) & ~word & Highs;
}
constexpr uint64_t anyEqual(uint64_t word, uint8_t c) {
    uint64_t x = word ^ (Ones * c);
    return (x - Ones) & ~x & Highs;
}

// Skips printable ASCII other than '"' and '\', sixteen bytes at a time
// where SSE2 is there (every x86-64), else a word of eight at a time; stops at
// or before the first other byte.
size_t skipOrdinary(const char* data, size_t i, size_t end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1f);
    while (i + 16 <= end) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // Signed: bytes of 0x80 and above are negative, so they fail "above 0x1f" too.
        __m128i printable = _mm_cmpgt_epi8(bytes, lastControl);
        __m128i special = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
        int mask = _mm_movemask_epi8(_mm_andnot_si128(special, printable)) ^ 0xffff;
        if (mask)
            return i + size_t(__builtin_ctz(unsigned(mask)));
        i += 16;
    }
#endif
    while (i + 8 <= end) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        if (anyEqual(word, '"') | anyEqual(word, '\\') | anyBelow(word, 0x20) | (word & Highs))
            break;
        i += 8;
    }
    return i;
}

struct Literal {
    size_t end = std::string_view::npos; // the closing quote
    bool plain = true;                   // no escape, no control character
    bool ascii = true;
    bool escapesNul = false;
};

// Reads a string literal whose content starts at `i`, as nlohmann's lexer
// delimits it: an escape takes the next character with it.
Literal scanLiteral(std::string_view text, size_t i) {
    Literal literal;
    const size_t n = text.size();
    while (true) {
        i = skipOrdinary(text.data(), i, n);
        if (i >= n)
            return literal;
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"') {
            literal.end = i;
            return literal;
        }
        if (c == '\\') {
            literal.plain = false;
            if (text.substr(i, NulEscape.size()) == NulEscape)
                literal.escapesNul = true;
            i += 2;
            continue;
        }
        if (c < 0x20)
            literal.plain = false;
        else if (c >= 0x80)
            literal.ascii = false;
        ++i;
    }
}

// Whether a string can be written verbatim between quotes: what nlohmann
// writes unchanged (no quote, backslash or control character, valid UTF-8).
bool writesVerbatim(std::string_view s) {
    bool ascii = true;
    for (size_t i = 0; i < s.size();) {
        i = skipOrdinary(s.data(), i, s.size());
        if (i >= s.size())
            break;
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\' || c < 0x20)
            return false;
        if (c >= 0x80)
            ascii = false;
        ++i;
    }
    return ascii || Platform::Unicode::isValidUtf8(s);
}

bool isValuePosition(std::string_view text, size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    return i >= text.size() || text[i] != ':';
}

bool isPlaceholder(const std::string& s) {
    return s.size() > 2 && s[0] == PlaceholderLead[0] && s[1] == PlaceholderLead[1];
}

std::string placeholder(size_t index) {
    std::string mark(PlaceholderLead, sizeof PlaceholderLead);
    mark += std::to_string(index);
    return mark;
}

// The index that digits [begin, end) spell, when it is one of `count` and unused.
std::optional<size_t> placeholderIndex(std::string_view digits, std::vector<bool>& used) {
    if (digits.empty() || digits.size() > 9)
        return std::nullopt;
    size_t index = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        index = index * 10 + size_t(c - '0');
    }
    if (index >= used.size() || used[index])
        return std::nullopt;
    used[index] = true;
    return index;
}

// Moves the lifted strings back in place of their placeholders. Iterative:
// a parsed value may nest deeper than the stack allows recursion.
bool restore(Json::Value& root, std::vector<std::string>& lifted) {
    std::vector<bool> used(lifted.size());
    size_t restored = 0;
    std::vector<Json::Value*> pending{&root};
    while (!pending.empty()) {
        Json::Value* value = pending.back();
        pending.pop_back();
        if (value->is_string()) {
            auto& s = value->get_ref<std::string&>();
            if (!isPlaceholder(s))
                continue;
            auto index = placeholderIndex(std::string_view(s).substr(2), used);
            if (!index)
                return false;
            s = std::move(lifted[*index]);
            ++restored;
        } else if (value->is_structured()) {
            for (auto& child : *value)
                pending.push_back(&child);
        }
    }
    // A placeholder lost to a duplicate key, for one, sends the text the plain way.
    return restored == lifted.size();
}

} // namespace

std::optional<Json::Value> parse(std::string_view text, size_t minLength) {
    std::string reduced;
    std::vector<std::string> lifted;
    size_t copied = 0;
    for (size_t i = 0;;) {
        size_t quote = text.find('"', i);
        if (quote == std::string_view::npos)
            break;
        Literal literal = scanLiteral(text, quote + 1);
        if (literal.end == std::string_view::npos || literal.escapesNul)
            return std::nullopt;
        std::string_view content = text.substr(quote + 1, literal.end - quote - 1);
        if (literal.plain && content.size() >= minLength && isValuePosition(text, literal.end + 1) &&
            (literal.ascii || Platform::Unicode::isValidUtf8(content))) {
            reduced.append(text.substr(copied, quote - copied));
            reduced += PlaceholderInText;
            reduced += std::to_string(lifted.size());
            reduced += '"';
            lifted.emplace_back(content);
            copied = literal.end + 1;
        }
        i = literal.end + 1;
    }
    if (lifted.empty())
        return std::nullopt;
    reduced.append(text.substr(copied));

    auto json = Json::parse(reduced);
    if (!json || !restore(*json, lifted))
        return std::nullopt;
    return std::move(*json);
}

std::optional<std::string> dump(Json::Value& value, size_t minLength) {
    std::vector<std::string*> candidates;
    std::vector<Json::Value*> pending{&value};
    while (!pending.empty()) {
        Json::Value* current = pending.back();
        pending.pop_back();
        if (current->is_string()) {
            auto& s = current->get_ref<std::string&>();
            if (s.size() >= minLength && writesVerbatim(s))
                candidates.push_back(&s);
            else if (s.find('\0') != std::string::npos)
                return std::nullopt;
        } else if (current->is_structured()) {
            for (auto it = current->begin(); it != current->end(); ++it) {
                if (current->is_object() && it.key().find('\0') != std::string::npos)
                    return std::nullopt;
                pending.push_back(&*it);
            }
        }
    }
    if (candidates.empty())
        return std::nullopt;

    std::vector<std::string> lifted(candidates.size());
    size_t liftedBytes = 0;
    for (size_t k = 0; k < candidates.size(); ++k) {
        lifted[k] = placeholder(k);
        lifted[k].swap(*candidates[k]);
        liftedBytes += lifted[k].size();
    }
    auto putBack = [&] {
        for (size_t k = 0; k < candidates.size(); ++k)
            candidates[k]->swap(lifted[k]);
    };

    auto text = Json::dump(value);
    if (!text) {
        putBack();
        return std::nullopt;
    }
    std::string out;
    out.reserve(text->size() + liftedBytes);
    std::vector<bool> used(lifted.size());
    size_t spliced = 0;
    size_t copied = 0;
    for (size_t found; (found = text->find(PlaceholderInText, copied)) != std::string::npos;) {
        size_t digits = found + PlaceholderInText.size();
        size_t end = text->find('"', digits);
        auto index = end == std::string::npos
                         ? std::nullopt
                         : placeholderIndex(std::string_view(*text).substr(digits, end - digits), used);
        if (!index) {
            putBack();
            return std::nullopt;
        }
        out.append(*text, copied, found - copied);
        out += '"';
        out += lifted[*index];
        out += '"';
        copied = end + 1;
        ++spliced;
    }
    out.append(*text, copied);
    putBack();
    if (spliced != lifted.size())
        return std::nullopt;
    return out;
}

} // namespace Trellik::LargeStrings
