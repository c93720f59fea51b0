#include "Platform/WebURL.h"

#include "Platform/Unicode.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Platform::WebURL {

namespace {

constexpr std::array<std::pair<std::string_view, int>, 6> SpecialSchemes{{
    {"ftp", 21},
    {"file", -1},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isAsciiHexDigit(char c) {
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Leading and trailing C0 controls and spaces go, and tabs and line breaks
// anywhere, before anything else is read.
std::string stripped(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20)
        --end;
    std::string out;
    out.reserve(end - begin);
    for (char c : text.substr(begin, end - begin)) {
        if (c != '\t' && c != '\n' && c != '\r')
            out += c;
    }
    return out;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isAsciiHexDigit(text[i + 1]) &&
            isAsciiHexDigit(text[i + 2])) {
            out += char(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Characters never allowed in a host, and, for a domain, these and more.
bool forbiddenHostPoint(unsigned char c) {
    static constexpr std::string_view Forbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
    return Forbidden.find(char(c)) != std::string_view::npos;
}
bool forbiddenDomainPoint(unsigned char c) {
    return forbiddenHostPoint(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// An IPv4 part: decimal, 0x-prefixed hexadecimal or 0-prefixed octal.
// Values past 2^32 saturate; they are refused by the caller either way.
std::optional<uint64_t> ipv4Number(std::string_view part) {
    if (part.empty())
        return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    uint64_t value = 0;
    for (char c : part) {
        int digit;
        if (radix == 16 && isAsciiHexDigit(c))
            digit = hexDigitValue(c);
        else if (radix == 10 && isAsciiDigit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return std::nullopt;
        value = value > (uint64_t(1) << 40) ? value : value * radix + digit;
    }
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Whether the engine reads the domain as an IPv4 address: its last label
// (one trailing dot aside) is a number.
bool endsInANumber(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return ipv4Number(last).has_value();
}

std::optional<std::string> ipv4(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<uint64_t> numbers;
    for (auto part : parts) {
        auto number = ipv4Number(part);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    if (numbers.back() >= (uint64_t(1) << (8 * (5 - numbers.size()))))
        return std::nullopt;
    uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xff) + "." + std::to_string((address >> 16) & 0xff) + "." +
           std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

std::optional<std::string> ipv6(std::string_view input) {
    std::array<uint16_t, 8> address{};
    size_t pieceIndex = 0;
    std::optional<size_t> compress;
    size_t at = 0;
    auto c = [&]() -> int { return at < input.size() ? static_cast<unsigned char>(input[at]) : -1; };
    if (c() == ':') {
        if (at + 1 >= input.size() || input[at + 1] != ':')
            return std::nullopt;
        at += 2;
        compress = ++pieceIndex;
    }
    while (c() != -1) {
        if (pieceIndex == 8)
            return std::nullopt;
        if (c() == ':') {
            if (compress)
                return std::nullopt;
            ++at;
            compress = ++pieceIndex;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        while (length < 4 && c() != -1 && isAsciiHexDigit(char(c()))) {
            value = value * 16 + hexDigitValue(char(c()));
            ++at;
            ++length;
        }
        if (c() == '.') {
            if (length == 0)
                return std::nullopt;
            at -= length;
            if (pieceIndex > 6)
                return std::nullopt;
            int numbersSeen = 0;
            while (c() != -1) {
                int piece = -1;
                if (numbersSeen > 0) {
                    if (c() == '.' && numbersSeen < 4)
                        ++at;
                    else
                        return std::nullopt;
                }
                if (c() == -1 || !isAsciiDigit(char(c())))
                    return std::nullopt;
                while (c() != -1 && isAsciiDigit(char(c()))) {
                    int number = c() - '0';
                    if (piece == -1)
                        piece = number;
                    else if (piece == 0)
                        return std::nullopt;
                    else
                        piece = piece * 10 + number;
                    if (piece > 255)
                        return std::nullopt;
                    ++at;
                }
                address[pieceIndex] = uint16_t(address[pieceIndex] * 0x100 + piece);
                ++numbersSeen;
                if (numbersSeen == 2 || numbersSeen == 4)
                    ++pieceIndex;
            }
            if (numbersSeen != 4)
                return std::nullopt;
            break;
        } else if (c() == ':') {
            ++at;
            if (c() == -1)
                return std::nullopt;
        } else if (c() != -1) {
            return std::nullopt;
        }
        address[pieceIndex++] = uint16_t(value);
    }
    if (compress) {
        size_t swaps = pieceIndex - *compress;
        pieceIndex = 7;
        while (pieceIndex != 0 && swaps > 0) {
            std::swap(address[pieceIndex], address[*compress + swaps - 1]);
            --pieceIndex;
            --swaps;
        }
    } else if (pieceIndex != 8) {
        return std::nullopt;
    }

    // The shortest form: the first longest run of two or more zero pieces becomes "::".
    size_t runStart = 8, runLength = 0;
    for (size_t i = 0; i < 8;) {
        size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > runLength && j - i > 1) {
            runStart = i;
            runLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < 8; ++i) {
        if (i == runStart) {
            out += i == 0 ? "::" : ":";
            i += runLength - 1;
            continue;
        }
        std::string piece;
        unsigned value = address[i];
        do {
            piece.insert(piece.begin(), Digits[value % 16]);
            value /= 16;
        } while (value);
        out += piece;
        if (i != 7)
            out += ':';
    }
    return out;
}

bool isAsciiText(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

// Domain to ASCII as the engine does it: UTS #46 non-transitional processing
// for anything beyond plain lower-case ASCII.
std::optional<std::string> domainToASCII(const std::string& domain) {
    std::string lowered = Unicode::asciiLowercased(domain);
    bool punycode = lowered.starts_with("xn--") || lowered.find(".xn--") != std::string::npos;
    if (isAsciiText(domain) && !punycode)
        return lowered;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status),
        &uidna_close);
    if (U_FAILURE(status))
        return std::nullopt;
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), int32_t(domain.size()), out.data(),
                                            int32_t(out.size()), &info, &status);
    // The engine tolerates only these errors (lengths the DNS would refuse).
    uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0 || length <= 0 || size_t(length) > out.size())
        return std::nullopt;
    out.resize(size_t(length));
    return out;
}

struct Host {
    std::string serialized; // as the check compares it
    bool ipv6 = false;
};

std::optional<Host> parseSpecialHost(std::string_view input) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']'))
            return std::nullopt;
        auto address = ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return Host{*address, true};
    }
    std::string decoded = percentDecoded(input);
    auto ascii = domainToASCII(decoded);
    if (!ascii || ascii->empty())
        return std::nullopt;
    for (unsigned char c : *ascii) {
        if (forbiddenDomainPoint(c))
            return std::nullopt;
    }
    if (endsInANumber(*ascii)) {
        auto address = ipv4(*ascii);
        if (!address)
            return std::nullopt;
        return Host{*address, false};
    }
    return Host{*ascii, false};
}

std::optional<Host> parseOpaqueHost(std::string_view input) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']'))
            return std::nullopt;
        auto address = ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return Host{*address, true};
    }
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string host;
    for (unsigned char c : input) {
        if (forbiddenHostPoint(c))
            return std::nullopt;
        // Controls and non-ASCII bytes are escaped, as the engine writes them.
        if (c < 0x20 || c >= 0x7f) {
            host += '%';
            host += Digits[c >> 4];
            host += Digits[c & 0xf];
        } else {
            host += char(c);
        }
    }
    return Host{host, false};
}

// "" when the port is empty; absent when it is not a number up to 65535.
std::optional<std::optional<int>> parsePort(std::string_view text) {
    if (text.empty())
        return std::optional<int>();
    int value = 0;
    for (char c : text) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 65535)
            return std::nullopt;
    }
    return std::optional<int>(value);
}

// User name and password, with everything the engine would escape escaped.
std::string encodedUserInfo(std::string_view text) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool keep = isAsciiAlpha(char(c)) || isAsciiDigit(char(c)) ||
                    std::string_view("-._~!$&'()*+,;=:%").find(char(c)) != std::string_view::npos;
        if (keep) {
            out += char(c);
        } else {
            out += '%';
            out += Digits[c >> 4];
            out += Digits[c & 0xf];
        }
    }
    return out;
}

} // namespace

std::optional<Parsed> parse(std::string_view original) {
    std::string text = stripped(original);
    if (text.empty() || !isAsciiAlpha(text[0]))
        return std::nullopt;
    size_t colon = 1;
    while (colon < text.size() && (isAsciiAlpha(text[colon]) || isAsciiDigit(text[colon]) ||
                                   text[colon] == '+' || text[colon] == '-' || text[colon] == '.'))
        ++colon;
    if (colon >= text.size() || text[colon] != ':')
        return std::nullopt;

    Parsed url;
    url.scheme = Unicode::asciiLowercased(std::string_view(text).substr(0, colon));
    std::string_view rest = std::string_view(text).substr(colon + 1);
    int defaultPort = -1;
    for (const auto& [name, port] : SpecialSchemes) {
        if (name == url.scheme) {
            url.special = true;
            defaultPort = port;
        }
    }

    auto isSlash = [&](char c) { return c == '/' || (url.special && c == '\\'); };
    bool hasAuthority;
    if (url.special) {
        // Any run of slashes and backslashes, even none, leads to the authority.
        size_t slashes = 0;
        while (slashes < rest.size() && isSlash(rest[slashes]))
            ++slashes;
        // A file URL needs two of them for a host: "file:/x" has none.
        hasAuthority = url.scheme != "file" || slashes >= 2;
        if (url.scheme == "file" && slashes >= 2)
            rest.remove_prefix(2);
        else if (url.scheme != "file")
            rest.remove_prefix(slashes);
    } else {
        hasAuthority = rest.starts_with("//");
        if (hasAuthority)
            rest.remove_prefix(2);
    }
    if (!hasAuthority) {
        url.href = url.scheme + ":" + std::string(rest);
        return url;
    }

    size_t authorityEnd = 0;
    while (authorityEnd < rest.size() && !isSlash(rest[authorityEnd]) && rest[authorityEnd] != '?' &&
           rest[authorityEnd] != '#')
        ++authorityEnd;
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view tail = rest.substr(authorityEnd);

    std::string userInfo;
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        if (url.scheme == "file")
            return std::nullopt;
        std::string_view info = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        if (authority.empty())
            return std::nullopt;
        size_t separator = info.find(':');
        std::string user = encodedUserInfo(info.substr(0, separator));
        std::string password =
            separator == std::string_view::npos ? "" : encodedUserInfo(info.substr(separator + 1));
        if (!user.empty() || !password.empty())
            userInfo = user + (password.empty() ? "" : ":" + password) + "@";
    }

    std::string_view hostText = authority;
    std::string_view portText;
    bool bracket = false;
    size_t portColon = std::string_view::npos;
    for (size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[')
            bracket = true;
        else if (authority[i] == ']')
            bracket = false;
        else if (authority[i] == ':' && !bracket) {
            portColon = i;
            break;
        }
    }
    if (portColon != std::string_view::npos) {
        hostText = authority.substr(0, portColon);
        portText = authority.substr(portColon + 1);
        // A port needs a host, and file URLs have none.
        if (url.scheme == "file" || hostText.empty())
            return std::nullopt;
    }
    auto port = parsePort(portText);
    if (!port)
        return std::nullopt;
    if (*port && **port != defaultPort)
        url.port = **port;

    std::optional<Host> host;
    if (hostText.empty()) {
        if (url.special && url.scheme != "file")
            return std::nullopt;
        host = Host{};
    } else {
        host = url.special ? parseSpecialHost(hostText) : parseOpaqueHost(hostText);
        if (!host)
            return std::nullopt;
        if (url.scheme == "file" && host->serialized == "localhost")
            host->serialized.clear();
    }
    url.host = host->serialized;

    std::string path(tail);
    if (url.special) {
        size_t end = path.find_first_of("?#");
        for (size_t i = 0; i < std::min(end, path.size()); ++i) {
            if (path[i] == '\\')
                path[i] = '/';
        }
        if (path.empty() || path[0] == '?' || path[0] == '#')
            path.insert(path.begin(), '/');
    }
    url.href = url.scheme + "://" + userInfo + (host->ipv6 ? "[" + url.host + "]" : url.host) +
               (url.port ? ":" + std::to_string(*url.port) : "") + path;
    return url;
}

std::optional<std::string> hostOf(std::string_view text) {
    auto url = parse(text);
    if (!url || url->host.empty())
        return std::nullopt;
    return std::move(url->host);
}

int hexDigitValue(char c) {
    if (isAsciiDigit(c))
        return c - '0';
    if (isAsciiHexDigit(c))
        return (c | 0x20) - 'a' + 10;
    return -1;
}

} // namespace Platform::WebURL
