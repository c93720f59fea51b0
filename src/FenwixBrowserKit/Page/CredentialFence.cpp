#include "FenwixBrowserKit/Page/CredentialFence.h"

#include <webkit/webkit.h>

#include <algorithm>

#include "FenwixBrowserKit/Session/AgentSites.h"
#include "Platform/Log.h"
#include "Platform/Unicode.h"

namespace Fenwix {

Platform::Task<Platform::Result<void>> CredentialFence::fence(WebKitUserContentManager* manager,
                                                              Sites sites) {
    auto self = shared_from_this();
    auto kept = Platform::retainGRef(manager);
    m_sites = std::move(sites);
    auto applied = co_await apply();
    CO_TRY(applied);
    if (!fences(kept.get())) {
        webkit_user_content_manager_add_filter(kept.get(), m_filter.get());
        m_managers.push_back(std::move(kept));
    }
    co_return Platform::Result<void>{};
}

Platform::Task<Platform::Result<void>> CredentialFence::update(Sites sites) {
    auto self = shared_from_this();
    if (m_sites == sites)
        co_return Platform::Result<void>{};
    m_sites = std::move(sites);
    co_return co_await apply();
}

Platform::Task<void> CredentialFence::signingIn(std::string host) {
    auto self = shared_from_this();
    host = Platform::Unicode::lowercased(host);
    if (host.empty() || std::find(m_signedIn.begin(), m_signedIn.end(), host) != m_signedIn.end())
        co_return;
    m_signedIn.push_back(host);
    if (!m_sites || m_managers.empty())
        co_return;
    if (auto applied = co_await apply(); !applied)
        Platform::log(Platform::LogLevel::Warning,
                      "CredentialFence: couldn't keep agents' tabs from a sign-in: " +
                          applied.error().message);
}

bool CredentialFence::fences(WebKitUserContentManager* manager) const {
    return std::any_of(m_managers.begin(), m_managers.end(),
                       [&](const auto& fenced) { return fenced.get() == manager; });
}

void CredentialFence::release(WebKitUserContentManager* manager) {
    std::erase_if(m_managers, [&](const auto& fenced) { return fenced.get() == manager; });
}

Platform::Task<Platform::Result<void>> CredentialFence::apply() {
    auto self = shared_from_this();
    while (m_applying) {
        Platform::Completion<bool> turn;
        auto wait = turn.wait();
        m_waiting.push_back(std::move(turn));
        co_await wait;
    }
    m_applying = true;
    Platform::Result<void> outcome;
    std::string rules = AgentSites::fenceRules(m_sites->tld, m_sites->patterns, m_signedIn);
    if (rules != m_applied || !m_filter) {
        auto compiled = co_await Trellik::ContentFilters::compile(FilterName, rules);
        if (compiled) {
            m_filter = std::move(*compiled);
            m_applied = std::move(rules);
            // A filter of the same name replaces the one a manager had.
            for (const auto& manager : m_managers)
                webkit_user_content_manager_add_filter(manager.get(), m_filter.get());
        } else {
            outcome = compiled.takeError();
        }
    }
    m_applying = false;
    if (!m_waiting.empty()) {
        auto next = std::move(m_waiting.front());
        m_waiting.erase(m_waiting.begin());
        next.resolve(true);
    }
    co_return outcome;
}

} // namespace Fenwix
