#include "companion/DataFolder.h"

#include <signal.h>

#include "Platform/Files.h"

namespace Companion {

namespace Json = Platform::Json;

DataFolder DataFolder::standard() {
    return DataFolder{Platform::Files::dataHome() / "Fenwix"};
}

std::string DataFolder::tld() const {
    auto config = Platform::Files::readJson(configFile());
    if (config && config->is_object() && config->contains("tld") && (*config)["tld"].is_string() &&
        !(*config)["tld"].get<std::string>().empty())
        return (*config)["tld"].get<std::string>();
    return "test";
}

std::optional<Json::Value> DataFolder::running(const std::filesystem::path& runFile) const {
    auto hub = Platform::Files::readJson(runFile);
    if (!hub || !hub->is_object() || !hub->contains("pid") || !(*hub)["pid"].is_number_integer())
        return std::nullopt;
    // A file left behind by a `serve` that was killed names no live hub.
    auto pid = (*hub)["pid"].get<int64_t>();
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0)
        return std::nullopt;
    Json::Value object = std::move(hub.value());
    object.erase("pid");
    return object;
}

} // namespace Companion
