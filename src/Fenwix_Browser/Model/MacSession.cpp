#include "Fenwix_Browser/Model/MacSession.h"

#include <cassert>

#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/Session/DevBrowserTab.h"
#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Model/SystemFacts.h"
#include "Platform/Settings.h"

namespace Fenwix {

namespace {

constexpr const char* DeviceKind = "mac";
constexpr const char* AppName = "fenwix-browser";

MacSession* sharedSession = nullptr;

// A port that no SSH connection can use fails the connect before any attempt.
std::optional<std::string> unusablePort(const Destination& destination) {
    const Machine* machine = destination.machinePayload();
    if (!machine || (machine->port >= 1 && machine->port <= 65535))
        return std::nullopt;
    return "The SSH port of \u201C" + machine->name + "\u201D is " + std::to_string(machine->port) +
           ", but a port is a number from 1 to 65535. Edit the Mac to correct it.";
}

// The blank tab a dev browser is made with ("t1", a name never used again),
// while nobody has used it: no address, nothing loading, no agent.
DevBrowserTab* unusedFirstTab(const DevBrowser& browser) {
    constexpr const char* FirstTab = "t1";
    DevBrowserTab* first = browser.tab(FirstTab);
    if (!first || first->isPrivate() || first->url() || first->isLoading() ||
        browser.owners().contains(FirstTab))
        return nullptr;
    if (auto shown = first->webViewURL(); shown && !shown->empty() && *shown != "about:blank")
        return nullptr;
    return first;
}

} // namespace

MacSession& MacSession::makeShared(Dependencies dependencies) {
    if (!sharedSession)
        sharedSession = new MacSession(std::move(dependencies)); // lives as long as the process
    return *sharedSession;
}

MacSession* MacSession::shared() {
    return sharedSession;
}

MacSession::MacSession(Dependencies dependencies)
    : m_settings(dependencies.settings), m_factory(dependencies.factory), m_windows(dependencies.windows),
      m_companionInstalled(std::move(dependencies.companionInstalled)), m_clock(dependencies.clock) {
    m_windows.setEvents(this);
}

MacSession::~MacSession() {
    stopFollowing();
    m_modelConnections.clear();
    m_windows.setEvents(nullptr);
}

void MacSession::setModel(AppModel* model) {
    if (model == m_model)
        return;
    m_modelConnections.clear();
    m_model = model;
    if (!model)
        return;
    auto listsChanged = [this] { checkDestination(m_model->destinations()); };
    m_modelConnections.add(model->signalMachinesChanged().connect(listsChanged));
    m_modelConnections.add(model->signalPairedMacsChanged().connect(listsChanged));
    m_modelConnections.add(model->signalPendingLinkChanged().connect([this] {
        // A newer link replaces one that waited for its Mac.
        m_linkTarget.reset();
        openPendingLink();
    }));
}

void MacSession::restore(const std::vector<Destination>& destinations) {
    if (m_destination)
        return;
    std::string last = m_settings.get<std::string>(LastDestinationKey).value_or("");
    for (const auto& d : destinations) {
        if (d.id() == last) {
            select(d);
            return;
        }
    }
    if (m_companionInstalled && m_companionInstalled())
        select(Destination::thisMac());
    else if (!destinations.empty())
        select(destinations.front());
    else
        select(std::nullopt);
}

void MacSession::select(std::optional<Destination> destination) {
    if (destination == m_destination)
        return;
    std::string id = destination ? destination->id() : std::string();
    setDestination(std::move(destination));
    // Only the next start's choice is lost when this is not written (the
    // settings log it): the person's choice has taken effect.
    (void)m_settings.set(LastDestinationKey, id);
    Platform::spawn(connect());
}

void MacSession::checkDestination(const std::vector<Destination>& destinations) {
    if (!m_destination)
        return;
    for (const auto& d : destinations) {
        if (d == *m_destination)
            return;
    }
    // An edited SSH Mac or a Mac paired again keeps its id: stay on that Mac.
    for (const auto& d : destinations) {
        if (d.id() == m_destination->id()) {
            select(d);
            return;
        }
    }
    select(destinations.empty() ? std::nullopt : std::optional<Destination>(destinations.front()));
}

Platform::Task<void> MacSession::connect() {
    return connectTask(this);
}

Platform::Task<void> MacSession::connectTask(MacSession* self) {
    auto alive = self->m_lifetime.watch();
    const uint64_t generation = ++self->m_generation;
    auto previous = std::exchange(self->m_browser, nullptr);
    if (previous) {
        // Windows that close from now until the shutdown ends close no tab.
        ++self->m_shutdowns;
        self->m_browserChanged.emit();
    }
    self->setFailure(std::nullopt);
    self->stopFollowing();
    if (previous) {
        co_await previous->shutDown();
        if (alive.expired())
            co_return;
        --self->m_shutdowns;
    }
    if (generation != self->m_generation || self->m_quitting)
        co_return;
    self->syncWindows();
    if (!self->m_destination || !self->m_model)
        co_return;
    const Destination destination = *self->m_destination;
    if (auto problem = unusablePort(destination)) {
        self->setFailure(std::move(problem));
        co_return;
    }
    auto made = co_await self->m_factory.make(destination, self->identity(destination));
    if (alive.expired()) {
        if (made)
            co_await made.value()->shutDown();
        co_return;
    }
    if (generation != self->m_generation || self->m_quitting) {
        // A later connect took over: this one's browser and failure are dropped.
        if (made)
            co_await made.value()->shutDown();
        co_return;
    }
    if (!made) {
        self->setFailure(made.error().message);
        co_return;
    }
    auto browser = std::move(made).value();
    self->setBrowser(browser);
    self->follow(browser);
    self->syncWindows();
    self->openPendingLink();
}

Platform::Task<void> MacSession::shutDown(std::chrono::milliseconds bound) {
    m_quitting = true;
    ++m_generation;
    stopFollowing();
    auto browser = std::exchange(m_browser, nullptr);
    if (!browser)
        co_return;
    m_browserChanged.emit();
    // Whichever ends first, the shutdown or the bound, ends the wait; the
    // shutdown goes on while the process lives.
    Platform::Completion<bool> done;
    Platform::spawn([](std::shared_ptr<DevBrowser> b, Platform::Completion<bool> d) -> Platform::Task<void> {
        co_await b->shutDown();
        d.resolve(true);
    }(browser, done));
    Platform::CancellationToken stopTimer;
    Platform::spawn([](Platform::Clock& clock, std::chrono::milliseconds limit, Platform::Completion<bool> d,
                       Platform::CancellationToken stop) -> Platform::Task<void> {
        if (co_await clock.sleep(limit, stop))
            d.resolve(false);
    }(m_clock, bound, done, stopTimer));
    (void)co_await done.wait();
    stopTimer.cancel();
}

void MacSession::openPendingLink() {
    if (!m_model || !m_model->pendingLink())
        return;
    if (auto machine = m_model->pendingMachine()) {
        m_model->setPendingMachine(std::nullopt);
        m_linkTarget.reset();
        for (const auto& d : m_model->destinations()) {
            if (d.id() != *machine)
                continue;
            m_linkTarget = d.id();
            if (d != m_destination) {
                select(d);
                return;
            }
            break;
        }
    }
    // A link that named a Mac opens only there, even when that switch failed
    // and the user chose another Mac meanwhile.
    if (m_linkTarget && (!m_destination || m_destination->id() != *m_linkTarget))
        return;
    if (!m_browser)
        return;
    std::string url = *m_model->pendingLink();
    m_linkTarget.reset();
    m_model->setPendingLink(std::nullopt);
    // A link given at launch finds the blank tab the browser started with:
    // it opens there, not in a second tab beside an empty one.
    if (DevBrowserTab* blank = unusedFirstTab(*m_browser)) {
        blank->load(url);
        m_browser->select(blank->tabID());
        return;
    }
    m_browser->openTab(url, true, UserOpener, false);
}

Trellik::BrowserIdentity MacSession::identity(const Destination& destination) const {
    Trellik::BrowserIdentity identity;
    identity.name = m_model ? m_model->browserName() : std::string();
    identity.device = DeviceKind;
    identity.platform = SystemFacts::systemVersionText();
    if (auto model = SystemFacts::hardwareModel(); !model.empty())
        identity.model = model;
    identity.remote = destination.kind() != Destination::Kind::ThisMac;
    identity.headless = false;
    identity.tabs = false;
    identity.clientVersion = SystemFacts::appVersion();
    identity.app = AppName;
    identity.viewport = {0, 0};
    return identity;
}

void MacSession::setDestination(std::optional<Destination> destination) {
    if (destination == m_destination)
        return;
    m_destination = std::move(destination);
    m_destinationChanged.emit();
}

void MacSession::setBrowser(std::shared_ptr<DevBrowser> browser) {
    m_browser = std::move(browser);
    m_browserChanged.emit();
}

void MacSession::setFailure(std::optional<std::string> failure) {
    if (failure == m_failure)
        return;
    m_failure = std::move(failure);
    m_failureChanged.emit();
}

void MacSession::setLeader(std::optional<WindowKey> leader) {
    if (leader == m_leader)
        return;
    m_leader = std::move(leader);
    m_leaderChanged.emit();
}

void MacSession::setWindowsWanted(int wanted) {
    if (wanted == m_windowsWanted)
        return;
    m_windowsWanted = wanted;
    m_windowsWantedChanged.emit();
}

} // namespace Fenwix
