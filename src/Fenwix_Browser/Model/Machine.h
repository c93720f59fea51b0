#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "Platform/Json.h"
#include "Platform/Uuid.h"

namespace Fenwix {

// A Mac the user saved, reached over SSH. Its JSON form is the "machines"
// setting: every key required but "routesAllTraffic", which is written only
// when present.
struct Machine {
    Platform::Uuid id = Platform::Uuid::random();
    std::string name;
    std::string host;
    int64_t port = 22;
    std::string username;
    // Absent and false both route only the Mac's own sites, but they are
    // different records.
    std::optional<bool> routesAllTraffic;

    static constexpr auto jsonFields() {
        return std::tuple{Platform::Json::field("id", &Machine::id),
                          Platform::Json::field("name", &Machine::name),
                          Platform::Json::field("host", &Machine::host),
                          Platform::Json::field("port", &Machine::port),
                          Platform::Json::field("username", &Machine::username),
                          Platform::Json::field("routesAllTraffic", &Machine::routesAllTraffic)};
    }
    bool operator==(const Machine&) const = default;
};

} // namespace Fenwix

template <> struct std::hash<Fenwix::Machine> {
    size_t operator()(const Fenwix::Machine& machine) const noexcept;
};
