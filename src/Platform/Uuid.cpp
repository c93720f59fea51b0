#include "Platform/Uuid.h"

#include <glib.h>

#include "Platform/GLibPtr.h"

namespace Platform {

namespace {

std::string upperCased(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

} // namespace

Uuid Uuid::random() {
    GOwnedString text(g_uuid_string_random());
    return Uuid(upperCased(text.get()));
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    std::string owned(text);
    if (owned.size() != 36 || !g_uuid_string_is_valid(owned.c_str()))
        return std::nullopt;
    return Uuid(upperCased(std::move(owned)));
}

} // namespace Platform
