#include "FenwixBrowserKit/Links/FenwixInfo.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>

#include "Platform/Unicode.h"

namespace Fenwix {

namespace {

// Space separators (category Zs) and tabs, but not line breaks.
bool isQuerySpace(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trimmedQuery(std::string_view query) {
    std::u32string points = Platform::Unicode::codePoints(query);
    size_t begin = 0;
    size_t end = points.size();
    while (begin < end && isQuerySpace(points[begin]))
        ++begin;
    while (end > begin && isQuerySpace(points[end - 1]))
        --end;
    return Platform::Unicode::fromCodePoints(std::u32string_view(points).substr(begin, end - begin));
}

} // namespace

std::optional<std::string> FenwixSite::url(std::string_view defaultTLD) const {
    if (address && parsesAsURL(*address))
        return address;
    std::string text = (isSecure.value_or(false) ? "https" : "http");
    text += "://" + name + "." + (tld ? *tld : std::string(defaultTLD)) + "/";
    if (!parsesAsURL(text))
        return std::nullopt;
    return text;
}

bool FenwixSite::matches(std::string_view query) const {
    std::string needle = trimmedQuery(query);
    if (needle.empty())
        return true;
    return Platform::Unicode::containsCaseInsensitive(name, needle) ||
           (path && Platform::Unicode::containsCaseInsensitive(*path, needle));
}

std::optional<std::string> FenwixSite::folderName() const {
    if (!path)
        return std::nullopt;
    std::string_view p = *path;
    // A trailing slash does not make an empty last component.
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos || p.size() == 1)
        return std::string(p);
    return std::string(p.substr(slash + 1));
}

void FenwixSite::sortByName(std::vector<FenwixSite>& sites) {
    UErrorCode status = U_ZERO_ERROR;
    // The C locale maps to ICU's POSIX variant, whose byte order puts capitals
    // first; the root order is the one people expect there.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX")
        locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        std::stable_sort(sites.begin(), sites.end(),
                         [](const FenwixSite& a, const FenwixSite& b) { return a.name < b.name; });
        return;
    }
    // Numbers by value ("2" before "10"); letter case only breaks ties.
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    collator->setStrength(icu::Collator::TERTIARY);
    std::stable_sort(sites.begin(), sites.end(), [&](const FenwixSite& a, const FenwixSite& b) {
        UErrorCode error = U_ZERO_ERROR;
        return collator->compareUTF8(a.name, b.name, error) == UCOL_LESS;
    });
}

} // namespace Fenwix
