#include "FenwixBrowserKit/DevTools/ProtocolGate.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace Fenwix {

namespace {

nlohmann::json parsedObject(std::string_view text) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return nullptr;
    return value;
}

std::string numberText(double value) {
    // Integral values print without a fraction, as the platform's number
    // text does, so that 7 and 7.0 are one id.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e18)
        return std::to_string(static_cast<long long>(value));
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

} // namespace

std::optional<std::string> ProtocolGate::idKey(const nlohmann::json& id) {
    if (id.is_boolean())
        return id.get<bool>() ? "1" : "0";
    if (id.is_number_unsigned())
        return std::to_string(id.get<uint64_t>());
    if (id.is_number_integer())
        return std::to_string(id.get<int64_t>());
    if (id.is_number_float())
        return numberText(id.get<double>());
    if (id.is_string())
        return "s:" + id.get<std::string>();
    return std::nullopt;
}

std::optional<std::string> ProtocolGate::domainOf(std::string_view method) {
    size_t start = 0;
    while (start <= method.size()) {
        size_t dot = method.find('.', start);
        size_t end = dot == std::string_view::npos ? method.size() : dot;
        if (end > start)
            return std::string(method.substr(start, end - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return std::nullopt;
}

void ProtocolGate::note(std::string_view text) {
    auto message = parsedObject(text);
    if (message.is_null())
        return;
    auto method = message.find("method");
    if (method == message.end() || !method->is_string())
        return;
    if (auto id = message.find("id"); id != message.end()) {
        if (auto key = idKey(*id)) {
            pending.insert(std::move(*key));
            // Past the cap one key goes, whichever the set lists first: a page
            // that never answers cannot make the set grow without bound.
            if (pending.size() > MaxPending)
                pending.erase(pending.begin());
        }
    }
    if (auto domain = domainOf(method->get_ref<const std::string&>()))
        domains.insert(std::move(*domain));
}

bool ProtocolGate::admits(std::string_view text) {
    auto message = parsedObject(text);
    if (message.is_null())
        return false;
    if (auto id = message.find("id"); id != message.end()) {
        // The page's own requests never reach the frontend.
        if (message.contains("method"))
            return false;
        if (!message.contains("result") && !message.contains("error"))
            return false;
        auto key = idKey(*id);
        return key && pending.erase(*key) == 1;
    }
    auto method = message.find("method");
    if (method == message.end() || !method->is_string())
        return false;
    const auto& name = method->get_ref<const std::string&>();
    if (name.find('.') == std::string::npos)
        return false;
    auto domain = domainOf(name);
    if (!domain || !domains.contains(*domain))
        return false;
    // The page's loads reach the frontend from the engine's own reports:
    // the agent's (of the fetches and requests it hooks) would list them
    // twice, and anything in the page could make them up. Only its
    // WebSockets, which the engine does not report, come from the page.
    if (*domain == "Network" && !name.starts_with("Network.webSocket"))
        return false;
    return true;
}

} // namespace Fenwix
