#include "TrellikProtocol/Records.h"

#include <array>
#include <utility>

#include "Platform/Unicode.h"
#include "TrellikProtocol/HashCombine.h"

namespace Trellik {

namespace {

constexpr std::array<std::string_view, 4> AgentStateNames{"working", "done", "idle", "waiting"};

// Known agent kinds with their display names, in the order that kind matching tests them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> KnownAgentKinds{{
    {"claude", "Claude"},
    {"codex", "Codex"},
    {"cursor", "Cursor"},
    {"gemini", "Gemini"},
}};
constexpr std::string_view UnnamedAgent = "An agent";
constexpr std::string_view OtherAgentKind = "other";

} // namespace

std::string_view AgentState::rawValue() const {
    return AgentStateNames[static_cast<size_t>(m_value)];
}

std::optional<AgentState> AgentState::fromRawValue(std::string_view name) {
    for (size_t i = 0; i < AgentStateNames.size(); ++i) {
        if (AgentStateNames[i] == name)
            return AgentState(static_cast<Value>(i));
    }
    return std::nullopt;
}

NetworkRequest NetworkRequest::withoutHeadersAndBodies() const {
    NetworkRequest copy = *this;
    copy.requestHeaders.reset();
    copy.responseHeaders.reset();
    copy.requestBody.reset();
    copy.responseBody.reset();
    return copy;
}

std::string AgentInfo::displayName() const {
    for (const auto& [known, display] : KnownAgentKinds) {
        if (kind == known)
            return std::string(display);
    }
    if (name)
        return *name;
    return std::string(UnnamedAgent);
}

std::string AgentInfo::kindMatching(std::string_view text) {
    std::string lowered = Platform::Unicode::lowercased(text);
    for (const auto& [known, display] : KnownAgentKinds) {
        if (lowered.find(known) != std::string::npos)
            return std::string(known);
    }
    return std::string(OtherAgentKind);
}

} // namespace Trellik

namespace Platform::Json {

void Coder<Trellik::AgentState>::encode(Value& out, Trellik::AgentState state) {
    out = std::string(state.rawValue());
}

Trellik::AgentState Coder<Trellik::AgentState>::decode(const Value& value, int) {
    const auto& name = Coder<std::string>::decode(value);
    if (auto state = Trellik::AgentState::fromRawValue(name))
        return *state;
    fail("no agent state is named '" + name + "'");
}

} // namespace Platform::Json

size_t std::hash<Trellik::AgentInfo>::operator()(const Trellik::AgentInfo& agent) const noexcept {
    using Platform::Unicode::canonicalHash;
    size_t seed = canonicalHash(agent.kind);
    for (const auto* member : {&agent.name, &agent.session}) {
        seed = Trellik::hashCombine(seed, member->has_value());
        if (*member)
            seed = Trellik::hashCombine(seed, canonicalHash(**member));
    }
    return seed;
}
