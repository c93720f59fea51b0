#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json_fwd.hpp>

namespace Fenwix {

// The filter of the messages that a page's DevTools agent sends towards the
// frontend. It lets through only answers to requests that the frontend itself
// sent (each at most once) and events of the protocol domains the frontend
// has used since the last reset: the page is web content and may post
// anything to its handler. Of the Network domain's events only those of
// WebSockets pass: the browser lists the page's loads itself, from the engine.
struct ProtocolGate {
    static constexpr size_t MaxPending = 5000;

    // Id keys of the frontend's unanswered requests.
    std::unordered_set<std::string> pending;
    // Domains ("Network", "Runtime") of the methods that the frontend sent.
    std::unordered_set<std::string> domains;

    // A message that the frontend sends to the page.
    void note(std::string_view text);
    // Whether a message of the page may reach the frontend; an admitted answer
    // removes its request from `pending`.
    bool admits(std::string_view text);
    void clear() {
        pending.clear();
        domains.clear();
    }

    // The key of a message's "id": the decimal text of a number (true and
    // false count as 1 and 0, 7.0 as 7), "s:" and the text of a string;
    // nothing for null, objects and arrays.
    static std::optional<std::string> idKey(const nlohmann::json& id);
    // The first non-empty piece of a method name split at ".".
    static std::optional<std::string> domainOf(std::string_view method);
};

} // namespace Fenwix
