#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode text rules, used by every module that compares, splits or matches
// text. Texts are UTF-8; malformed sequences read as U+FFFD.
namespace Platform::Unicode {

// Canonical composition (NFC).
std::string nfc(std::string_view text);
// Equality of texts under Unicode canonical equivalence ("é" precomposed equals "e" + U+0301).
bool canonicallyEqual(std::string_view a, std::string_view b);
// A hash that agrees with canonicallyEqual.
size_t canonicalHash(std::string_view text);

bool isValidUtf8(std::string_view text);
std::u32string codePoints(std::string_view text);
std::string fromCodePoints(std::u32string_view points);
std::string fromCodePoint(char32_t point);
// At most the first `count` code points of the text, never part of one:
// the text itself when it has no more.
std::string_view firstCodePoints(std::string_view text, size_t count);

// Extended grapheme clusters, in order.
std::vector<std::string> graphemeClusters(std::string_view text);

// Locale-independent full case mapping and folding.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
std::string caseFolded(std::string_view text);
// A to Z lowered and every other byte kept, for the names that protocols
// define in ASCII (schemes, hosts, header values, file extensions), where a
// full case mapping would turn a non-ASCII letter into a different name.
std::string asciiLowercased(std::string_view text);
// Whether `needle` occurs in `haystack` ignoring case (and canonical differences).
bool containsCaseInsensitive(std::string_view haystack, std::string_view needle);
// Whether every byte of `text` is ASCII.
bool isAscii(std::string_view text);
// Whether `needle` occurs in `haystack` with A to Z taken as a to z. For ASCII
// on both sides, case folding is that and nothing else (and ASCII is already
// composed), so this is containsCaseInsensitive's answer without folding
// either text: for filters that run on every keystroke over many lines.
bool containsIgnoringAsciiCase(std::string_view haystack, std::string_view needle);

bool isLetterOrNumber(char32_t point);
bool isWhitespaceOrNewline(char32_t point);
// Removes white space and line breaks at both ends.
std::string trimmed(std::string_view text);
// Whether the point is a space separator (general category Zs) or a tab.
bool isSpaceOrTab(char32_t point);
// Removes spaces and tabs (Zs and U+0009) at both ends; line breaks stay.
std::string trimmedSpacesAndTabs(std::string_view text);
// Whether the point has the Alphabetic property (letters of every script, not only A to Z).
bool isAlphabetic(char32_t point);
// Whether the point has a numeric type other than None: digits of every
// script, fractions and numerals.
bool isNumeric(char32_t point);

} // namespace Platform::Unicode
