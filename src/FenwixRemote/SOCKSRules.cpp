#include "FenwixRemote/SOCKSRules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "Platform/Unicode.h"

namespace Fenwix {

namespace {

std::string stripped(const std::string& text, const std::string& characters) {
    auto first = text.find_first_not_of(characters);
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

std::optional<uint64_t> parsePart(const std::string& part) {
    if (part.empty())
        return std::nullopt;
    int base = 10;
    size_t start = 0;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        start = 2;
    } else if (part.size() > 1 && part[0] == '0') {
        base = 8;
        start = 1;
    }
    uint64_t value = 0;
    for (size_t i = start; i < part.size(); ++i) {
        int digit;
        char c = part[i];
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        if (digit >= base)
            return std::nullopt;
        value = value * base + static_cast<uint64_t>(digit);
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return value;
}

bool isLocalIPv6(const std::string& text) {
    // A zone ("fe80::1%en0") names an interface, not a different address.
    std::string address = text.substr(0, text.find('%'));
    in6_addr parsed{};
    if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1)
        return false;
    const uint8_t* b = parsed.s6_addr;
    bool zeroPrefix = std::all_of(b, b + 10, [](uint8_t v) { return v == 0; });
    bool upperZero = zeroPrefix && b[10] == 0 && b[11] == 0;
    auto tailIPv4 = [&] {
        return (uint32_t(b[12]) << 24) | (uint32_t(b[13]) << 16) | (uint32_t(b[14]) << 8) | b[15];
    };
    if (upperZero && b[12] == 0 && b[13] == 0 && b[14] == 0 && (b[15] == 0 || b[15] == 1))
        return true; // :: and ::1
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80)
        return true; // link-local fe80::/10
    if (zeroPrefix && b[10] == 0xff && b[11] == 0xff)
        return isLocalIPv4(tailIPv4()); // IPv4-mapped
    if (upperZero)
        return isLocalIPv4(tailIPv4()); // IPv4-compatible (deprecated, still parsed)
    return false;
}

} // namespace

bool hostIsUnderTLD(const std::string& host, const std::string& tld) {
    std::string h = stripped(Platform::Unicode::asciiLowercased(host), ".");
    std::string t = stripped(Platform::Unicode::asciiLowercased(tld), ".");
    if (t.empty())
        return false;
    if (h == t)
        return true;
    return h.size() > t.size() && h.compare(h.size() - t.size(), t.size(), t) == 0 &&
           h[h.size() - t.size() - 1] == '.';
}

bool isLocalIPv4(uint32_t address) {
    return (address >> 24) == 127 || (address >> 16) == 0xA9FE || address == 0;
}

std::optional<uint32_t> parseNumericIPv4(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (parts.empty() || parts.size() > 4)
        return std::nullopt;
    std::vector<uint64_t> values;
    for (const auto& part : parts) {
        auto value = parsePart(part);
        if (!value)
            return std::nullopt;
        values.push_back(*value);
    }
    // Every part but the last is one byte; the last fills the rest.
    uint32_t address = 0;
    for (size_t i = 0; i + 1 < values.size(); ++i) {
        if (values[i] > 0xFF)
            return std::nullopt;
        address |= static_cast<uint32_t>(values[i]) << (24 - 8 * i);
    }
    int restBits = 32 - 8 * static_cast<int>(values.size() - 1);
    uint64_t last = values.back();
    if (restBits < 32 && last >= (1ull << restBits))
        return std::nullopt;
    return address | static_cast<uint32_t>(last);
}

bool socksAllows(const std::string& host, const std::string& tld, bool routesAllTraffic) {
    // A name with a NUL would be cut short by the C calls below us and reach
    // another host than the one checked.
    if (host.find('\0') != std::string::npos)
        return false;
    if (hostIsUnderTLD(host, tld))
        return true;
    if (!routesAllTraffic)
        return false;
    std::string h = stripped(Platform::Unicode::asciiLowercased(host), ".[]");
    if (h.empty())
        return false;
    if (h == "localhost" || h.ends_with(".localhost") || h.starts_with("127."))
        return false;
    if (auto v4 = parseNumericIPv4(h); v4 && isLocalIPv4(*v4))
        return false;
    if (h.find(':') != std::string::npos && isLocalIPv6(h))
        return false;
    return true;
}

SOCKSRoute socksRoute(const std::string& host, const std::string& tld, bool routesAllTraffic) {
    std::string h = stripped(host, ".[]");
    if (h.empty() || host.find('\0') != std::string::npos)
        return SOCKSRoute::Refuse;
    if (hostIsUnderTLD(host, tld))
        return SOCKSRoute::Tunnel;
    if (!routesAllTraffic)
        return SOCKSRoute::Direct;
    return socksAllows(host, tld, true) ? SOCKSRoute::Tunnel : SOCKSRoute::Refuse;
}

} // namespace Fenwix
