#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Json.h"

namespace Fenwix {

// A UUID in its canonical text: 32 upper-case hexadecimal digits in groups
// 8-4-4-4-12 joined by "-". Stored records read it in any case and write it
// in upper case.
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

} // namespace Fenwix

template <> struct Platform::Json::Coder<Fenwix::Uuid> {
    static void encode(Value& out, const Fenwix::Uuid& id) { out = id.text(); }
    static Fenwix::Uuid decode(const Value& v, int = 0) {
        auto id = Fenwix::Uuid::parse(Coder<std::string>::decode(v));
        if (!id)
            fail("not a UUID");
        return *id;
    }
};
