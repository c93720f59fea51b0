#include "Platform/Base64.h"

#include <array>

namespace Platform {

namespace {

// A screencast frame is a megabyte of Base64: one table lookup per character.
constexpr uint8_t Invalid = 0xFF;
constexpr std::array<uint8_t, 256> makeTable() {
    std::array<uint8_t, 256> table{};
    table.fill(Invalid);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i)
        table[uint8_t(alphabet[i])] = uint8_t(i);
    return table;
}
constexpr auto Values = makeTable();

} // namespace

std::optional<std::vector<uint8_t>> decodeBase64Strict(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    if (text.empty())
        return std::vector<uint8_t>{};
    // Padding only at the very end: "xx==" or "xxx=".
    size_t padding = 0;
    if (text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<uint8_t> out(text.size() / 4 * 3 - padding);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const size_t whole = text.size() / 4 - (padding ? 1 : 0);
    uint8_t* write = out.data();
    for (size_t group = 0; group < whole; ++group, in += 4) {
        const uint8_t a = Values[in[0]], b = Values[in[1]], c = Values[in[2]], d = Values[in[3]];
        // Every value of the alphabet is below 64; Invalid is not.
        if ((a | b | c | d) & 0xC0)
            return std::nullopt;
        const uint32_t n = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
        *write++ = uint8_t(n >> 16);
        *write++ = uint8_t(n >> 8);
        *write++ = uint8_t(n);
    }
    if (padding) {
        const uint8_t a = Values[in[0]], b = Values[in[1]];
        const uint8_t c = padding == 1 ? Values[in[2]] : 0;
        if ((a | b | c) & 0xC0)
            return std::nullopt;
        const uint32_t n = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6);
        *write++ = uint8_t(n >> 16);
        if (padding == 1)
            *write++ = uint8_t(n >> 8);
    }
    return out;
}

} // namespace Platform
