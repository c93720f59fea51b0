#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Error.h"
#include "Platform/Settings.h"

namespace Fenwix {

// The sites, beyond a Mac's own dev sites, on which the user lets agents
// act, and the rule that decides whether agents may act on a URL or host.
// The patterns are read afresh from the settings on every test.
namespace AgentSites {

inline constexpr const char* SettingsKey = "agentSites";

// The stored host patterns, normalised, without duplicates, in the order added.
std::vector<std::string> patterns(const Platform::Settings& settings);
// Normalises, drops what gives nothing, removes later duplicates and stores.
Platform::Result<void> setPatterns(Platform::Settings& settings, const std::vector<std::string>& typed);

// A pattern as the user typed it becomes a host pattern, or nothing.
std::optional<std::string> normalize(std::string_view typed);
// Whether `host` is one of the Mac's dev-site hosts or a loopback host.
bool isDevHost(std::string_view host, std::string_view tld);
// Whether agents may act on `host`.
bool matches(std::string_view host, std::string_view tld, const std::vector<std::string>& patterns);
// Whether agents may act on `url`, with the stored patterns.
bool allows(std::string_view url, std::string_view tld, const Platform::Settings& settings);

// The content rules (WebKit's content rule list, as JSON text) of a tab that
// agents work in: its requests to hosts agents may not use carry no cookies
// and store none, while those to the dev sites and to hosts the patterns
// allow go as the person's own; and requests to the hosts of `signedIn` that
// agents may not use are not made at all (the network session adds the
// person's HTTP sign-in to them by itself, whatever the rules say of cookies).
std::string fenceRules(std::string_view tld, const std::vector<std::string>& patterns,
                       const std::vector<std::string>& signedIn);

} // namespace AgentSites
} // namespace Fenwix
