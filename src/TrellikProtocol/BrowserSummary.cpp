#include "TrellikProtocol/BrowserSummary.h"

namespace Trellik {

namespace {

constexpr std::string_view DefaultEngine = "webkit";

} // namespace

BrowserSummary BrowserSummary::fromIdentity(std::string id, const BrowserIdentity& identity, std::string url,
                                            std::string title, bool loading) {
    return {.id = std::move(id),
            .name = identity.name,
            .device = identity.device,
            .platform = identity.platform,
            .engine = identity.engine.value_or(std::string(DefaultEngine)),
            .headless = identity.headless,
            .remote = identity.remote,
            .app = identity.app,
            .url = std::move(url),
            .title = std::move(title),
            .loading = loading,
            .viewport = identity.viewport};
}

} // namespace Trellik

namespace Platform::Json {

void Coder<Trellik::BrowserSummary>::encode(Value& out, const Trellik::BrowserSummary& summary) {
    out = Value::object();
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& field) {
                const auto& member = summary.*(field.member);
                if constexpr (IsOptional<std::decay_t<decltype(member)>>::value)
                    writeOptional(out, field.key, member);
                else
                    write(out, field.key, member);
            };
            (one(f), ...);
        },
        Trellik::BrowserSummary::jsonFields());
}

Trellik::BrowserSummary Coder<Trellik::BrowserSummary>::decode(const Value& value, int depth) {
    if (!value.is_object())
        failKind(value, "an object");
    Trellik::BrowserSummary summary;
    summary.id = readRequired<std::string>(value, "id", depth);
    summary.name = readOptional<std::string>(value, "name", depth).value_or(summary.id);
    if (auto device = readOptional<std::string>(value, "device", depth))
        summary.device = std::move(*device);
    summary.platform = readOptional<std::string>(value, "platform", depth);
    if (auto engine = readOptional<std::string>(value, "engine", depth); engine && !engine->empty())
        summary.engine = std::move(*engine);
    summary.headless = readOptional<bool>(value, "headless", depth).value_or(false);
    summary.remote = readOptional<bool>(value, "remote", depth).value_or(false);
    summary.app = readOptional<std::string>(value, "app", depth);
    summary.url = readOptional<std::string>(value, "url", depth).value_or("");
    summary.title = readOptional<std::string>(value, "title", depth).value_or("");
    summary.loading = readOptional<bool>(value, "loading", depth).value_or(false);
    if (auto viewport = readOptional<Trellik::Viewport>(value, "viewport", depth))
        summary.viewport = *viewport;
    return summary;
}

} // namespace Platform::Json
