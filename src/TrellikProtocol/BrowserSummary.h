#pragma once

#include <optional>
#include <string>

#include "Platform/Json.h"
#include "TrellikProtocol/Records.h"

namespace Trellik {

// One entry of the hub's list of browsers, identified by `id`. Reading is
// lenient, since hubs of every age list browsers: only "id" is required.
struct BrowserSummary {
    std::string id;
    std::string name; // the id when missing
    std::string device = "other";
    std::optional<std::string> platform;
    std::string engine = "webkit"; // also when empty
    bool headless = false;
    bool remote = false;
    std::optional<std::string> app;
    std::string url;
    std::string title;
    bool loading = false;
    Viewport viewport;

    // The summary of a browser from its identity and the page it shows; the
    // identity's model, tabs flag and client version are not carried.
    static BrowserSummary fromIdentity(std::string id, const BrowserIdentity& identity, std::string url,
                                       std::string title, bool loading);

    static constexpr auto jsonFields() {
        using Platform::Json::field;
        using B = BrowserSummary;
        return std::tuple{field("id", &B::id),           field("name", &B::name),
                          field("device", &B::device),   field("platform", &B::platform),
                          field("engine", &B::engine),   field("headless", &B::headless),
                          field("remote", &B::remote),   field("app", &B::app),
                          field("url", &B::url),         field("title", &B::title),
                          field("loading", &B::loading), field("viewport", &B::viewport)};
    }
    friend bool operator==(const BrowserSummary& a, const BrowserSummary& b) {
        return Platform::Json::fieldsEqual(a, b);
    }
};

} // namespace Trellik

// Writes every member in order (the optional ones when present); reads with
// the defaults above for every missing member but "id".
template <> struct Platform::Json::Coder<Trellik::BrowserSummary> {
    static void encode(Value& out, const Trellik::BrowserSummary& summary);
    static Trellik::BrowserSummary decode(const Value& value, int depth = 0);
};
