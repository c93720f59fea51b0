#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Json.h"

namespace Platform {

// A UUID in its canonical text: 32 upper-case hexadecimal digits in groups
// 8-4-4-4-12 joined by "-". Stored records read it in any case and write it
// in upper case. Every id the browser makes (favorites, history entries,
// downloads, dialogs, console entries) is a random one of these.
class Uuid {
  public:
    // The nil UUID, all zeros.
    Uuid() : m_text("00000000-0000-0000-0000-000000000000") {}
    static Uuid random();
    static std::optional<Uuid> parse(std::string_view text);

    const std::string& text() const { return m_text; }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

  private:
    explicit Uuid(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
};

} // namespace Platform

template <> struct Platform::Json::Coder<Platform::Uuid> {
    static void encode(Value& out, const Platform::Uuid& id) { out = id.text(); }
    static Platform::Uuid decode(const Value& v, int = 0) {
        auto id = Platform::Uuid::parse(Coder<std::string>::decode(v));
        if (!id)
            fail("not a UUID");
        return *id;
    }
};
