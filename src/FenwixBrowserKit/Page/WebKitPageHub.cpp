// A page's own hub connection, for pages that no dev browser serves.
#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "Platform/Backoff.h"

namespace Fenwix {

namespace {

using namespace std::chrono_literals;

constexpr const char* HubPath = "/connect";
constexpr auto AfterServing = 1000ms;
constexpr const char* StandaloneTabID = "t1";

// Reconnects until cancelled. The page cancels the token when it shuts down
// or goes away, so the loop never outlives its page: it may still be waiting
// or serving then, and ends at its next step.
Platform::Task<void> hubLoop(WebKitPage* page, std::weak_ptr<char> alive, FenwixLink* link,
                             Trellik::TrellikClient* client, Platform::Clock* clock,
                             Platform::CancellationToken token) {
    Platform::Backoff backoff(1000ms, 30000ms);
    while (!token.isCancelled() && !alive.expired()) {
        auto transport = co_await link->transport(HubPath);
        std::chrono::milliseconds waited;
        if (token.isCancelled() || alive.expired())
            co_return;
        if (!transport.ok()) {
            page->noteHubLost();
            waited = backoff.afterFailure();
        } else {
            if (const auto& info = link->info())
                page->adoptCompanion(*info);
            auto served = co_await client->run(std::move(transport.value()));
            if (token.isCancelled() || alive.expired())
                co_return;
            if (!served.ok())
                page->noteHubLost();
            waited = backoff.afterSuccess(AfterServing);
        }
        (void)co_await clock->sleep(waited, token);
    }
}

} // namespace

void WebKitPage::noteHubLost() {
    m_activity.noteDisconnected();
}

void WebKitPage::adoptCompanion(const FenwixInfo& info) {
    assign(m_tld, info.tld, PageField::Tld);
    setTrust(info.tld, info.caPEM);
}

void WebKitPage::connectToHub() {
    if (m_hubToken)
        m_hubToken->cancel();
    Platform::CancellationToken token;
    m_hubToken = token;
    hubLoop(this, m_lifetime->watch(), &m_link, &m_client, &m_services.clock, token).spawn();
}

Platform::Task<Platform::Result<std::unique_ptr<WebKitPage>>>
WebKitPage::standalone(FenwixLink& link, Trellik::BrowserIdentity identity,
                       std::shared_ptr<WebKitDataStore> dataStore, Services services, Configure configure) {
    auto info = co_await link.refresh();
    CO_TRY(info);
    auto page = std::make_unique<WebKitPage>(link, info.value(), std::move(identity), std::move(dataStore),
                                             StandaloneTabID, services, std::move(configure));
    page->connectToHub();
    co_return std::move(page);
}

} // namespace Fenwix
