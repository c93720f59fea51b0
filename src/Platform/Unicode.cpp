#include "Platform/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

namespace Platform::Unicode {

namespace {

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

const icu::Normalizer2& nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !normalizer)
        std::abort(); // ICU data missing: a broken installation
    return *normalizer;
}

} // namespace

bool isAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

std::string nfc(std::string_view text) {
    if (isAscii(text))
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString normalized = nfcNormalizer().normalize(toUnicode(text), status);
    if (U_FAILURE(status))
        return std::string(text);
    return toUtf8(normalized);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    if (isAscii(a) && isAscii(b))
        return false;
    return nfc(a) == nfc(b);
}

size_t canonicalHash(std::string_view text) {
    return std::hash<std::string>{}(nfc(text));
}

bool isValidUtf8(std::string_view text) {
    int32_t i = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::u32string codePoints(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    int32_t i = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

std::string_view firstCodePoints(std::string_view text, size_t count) {
    int32_t i = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    for (size_t taken = 0; taken < count && i < length; ++taken)
        U8_FWD_1(s, i, length);
    return text.substr(0, size_t(i));
}

std::string fromCodePoint(char32_t point) {
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, static_cast<UChar32>(point), error);
    if (error)
        return "\xEF\xBF\xBD";
    return std::string(buffer, static_cast<size_t>(length));
}

std::string fromCodePoints(std::u32string_view points) {
    std::string out;
    for (char32_t p : points)
        out += fromCodePoint(p);
    return out;
}

std::vector<std::string> graphemeClusters(std::string_view text) {
    std::vector<std::string> clusters;
    if (text.empty())
        return clusters;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    icu::UnicodeString u = toUnicode(text);
    if (U_FAILURE(status) || !it) {
        for (char32_t p : codePoints(text))
            clusters.push_back(fromCodePoint(p));
        return clusters;
    }
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        clusters.push_back(toUtf8(u.tempSubStringBetween(start, end)));
    return clusters;
}

// Hosts, methods and keys are nearly always ASCII, and are cased on every
// agent call: ASCII text, which the root locale cases (and folds) letter by
// letter from A to Z, skips the round trip through UTF-16.
std::string lowercased(std::string_view text) {
    if (isAscii(text))
        return asciiLowercased(text);
    return toUtf8(toUnicode(text).toLower(icu::Locale::getRoot()));
}
std::string uppercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        }
        return out;
    }
    return toUtf8(toUnicode(text).toUpper(icu::Locale::getRoot()));
}
std::string caseFolded(std::string_view text) {
    if (isAscii(text))
        return asciiLowercased(text);
    return toUtf8(toUnicode(text).foldCase());
}
std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return out;
}

bool containsIgnoringAsciiCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty())
        return true;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != haystack.end();
}

bool containsCaseInsensitive(std::string_view haystack, std::string_view needle) {
    if (needle.empty())
        return true;
    return nfc(caseFolded(haystack)).find(nfc(caseFolded(needle))) != std::string::npos;
}

bool isLetterOrNumber(char32_t point) {
    return u_isalpha(static_cast<UChar32>(point)) || u_isdigit(static_cast<UChar32>(point)) ||
           u_hasBinaryProperty(static_cast<UChar32>(point), UCHAR_ALPHABETIC) ||
           (U_GET_GC_MASK(static_cast<UChar32>(point)) & (U_GC_N_MASK | U_GC_M_MASK)) != 0;
}

bool isWhitespaceOrNewline(char32_t point) {
    return u_isUWhiteSpace(static_cast<UChar32>(point));
}

std::string trimmed(std::string_view text) {
    std::u32string points = codePoints(text);
    size_t begin = 0;
    size_t end = points.size();
    while (begin < end && isWhitespaceOrNewline(points[begin]))
        ++begin;
    while (end > begin && isWhitespaceOrNewline(points[end - 1]))
        --end;
    return fromCodePoints(std::u32string_view(points).substr(begin, end - begin));
}

bool isSpaceOrTab(char32_t point) {
    return point == U'\t' || u_charType(static_cast<UChar32>(point)) == U_SPACE_SEPARATOR;
}

std::string trimmedSpacesAndTabs(std::string_view text) {
    std::u32string points = codePoints(text);
    size_t begin = 0;
    size_t end = points.size();
    while (begin < end && isSpaceOrTab(points[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(points[end - 1]))
        --end;
    return fromCodePoints(std::u32string_view(points).substr(begin, end - begin));
}

bool isAlphabetic(char32_t point) {
    return u_hasBinaryProperty(static_cast<UChar32>(point), UCHAR_ALPHABETIC);
}

bool isNumeric(char32_t point) {
    return u_getIntPropertyValue(static_cast<UChar32>(point), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

} // namespace Platform::Unicode
