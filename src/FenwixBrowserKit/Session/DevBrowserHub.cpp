// The dev browser's connection to its Mac's agent hub: the reconnecting loop,
// serving one connection, the hub's frames, and shutting down.

#include <chrono>

#include "FenwixBrowserKit/Session/CommandRouter.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/Session/HubSession.h"
#include "FenwixBrowserKit/Stores/AddressSuggestions.h"
#include "Platform/Backoff.h"
#include "Platform/Log.h"
#include "TrellikProtocol/FrameType.h"

namespace Fenwix {

using namespace std::chrono_literals;
using Platform::Task;
using Trellik::Frame;
namespace FrameCoder = Trellik::FrameCoder;

namespace {
constexpr auto PausedPoll = 500ms;
} // namespace

void DevBrowser::startHub() {
    if (m_hubTask)
        m_hubTask->cancel();
    Platform::CancellationToken token;
    m_hubTask = token;
    Platform::spawn(hubLoop(weak_from_this(), token));
}

Task<void> DevBrowser::hubLoop(std::weak_ptr<DevBrowser> weak, Platform::CancellationToken cancel) {
    Platform::Backoff backoff(1s, 30s);
    while (true) {
        if (cancel.isCancelled())
            co_return;
        auto self = weak.lock();
        if (!self)
            co_return;
        Platform::Clock& clock = self->m_clock;

        if (self->m_pause.isPaused()) {
            self->setAgentConnected(false);
            self->setBrowserID(std::nullopt);
            self.reset();
            co_await clock.sleep(PausedPoll, cancel);
            continue;
        }

        auto link = self->m_link;
        auto transport = co_await link->transport("/connect");
        if (cancel.isCancelled()) {
            if (transport)
                (*transport)->close();
            co_return;
        }
        if (!transport || self->m_pause.isPaused()) {
            // Agents paused while the connection was being opened: it must not
            // be served. Drop it and look again after the paused poll.
            if (transport) {
                (*transport)->close();
                continue;
            }
            self->setAgentConnected(false);
            self->setBrowserID(std::nullopt);
            auto wait = backoff.afterFailure();
            self.reset();
            co_await clock.sleep(wait, cancel);
            continue;
        }
        if (const auto& info = link->info())
            self->m_info = *info;

        bool welcomed = co_await serve(self, std::move(transport).value());
        self->setAgentConnected(false);
        self->setBrowserID(std::nullopt);
        self.reset();
        if (cancel.isCancelled())
            co_return;
        // After a session that the hub welcomed, try again soon. A hub that
        // accepts the socket but never welcomes keeps the growing wait, so a
        // refusing hub is not hammered every second.
        auto wait = welcomed ? backoff.afterSuccess(1s) : backoff.afterFailure();
        co_await clock.sleep(wait, cancel);
    }
}

Task<bool> DevBrowser::serve(std::shared_ptr<DevBrowser> self,
                             std::shared_ptr<Trellik::TrellikTransport> transport) {
    auto session = std::make_shared<HubSession>(transport);
    self->m_session = session;

    Trellik::BrowserIdentity identity = self->m_identity;
    if (auto size = self->activeTab().viewSize(); size.width > 0)
        identity.viewport = size;
    auto hello = FrameCoder::encode(Frame::hello(identity));
    if (!hello) {
        self->endSession(session);
        co_return false;
    }
    if (auto sent = co_await transport->send(std::move(hello).value()); !sent) {
        self->endSession(session);
        co_return false;
    }
    while (true) {
        auto text = co_await transport->receive();
        if (!text || session->isClosed()) {
            self->endSession(session);
            co_return session->welcomed().has_value();
        }
        auto frame = FrameCoder::decode(*text);
        if (!frame) {
            self->endSession(session);
            co_return session->welcomed().has_value();
        }
        co_await self->handleFrame(std::move(frame).value(), session);
    }
}

Task<void> DevBrowser::handleFrame(Frame frame, std::shared_ptr<HubSession> session) {
    // Nothing is served while agents are paused, also in the moment between
    // the switch and the socket closing.
    if (m_pause.isPaused()) {
        session->close();
        co_return;
    }
    if (frame.type == Trellik::FrameType::Welcome) {
        if (frame.id && frame.id->stringValue())
            setBrowserID(*frame.id->stringValue());
        setAgentConnected(true);
        session->setWelcomed(frame);
        auto self = shared_from_this();
        for (const auto& t : std::vector(m_tabs)) {
            if (!t->isPrivate())
                session->attach(t, self);
        }
        tabsEvent(std::nullopt);
    } else if (frame.type == Trellik::FrameType::Call) {
        co_await CommandRouter::handleCall(std::move(frame), session, shared_from_this());
    } else if (frame.type == Trellik::FrameType::ScreencastAck) {
        // Acknowledgements belong to the tab that streams, which is not
        // always the front tab (a screencast started in a background tab).
        const std::string& target = session->screencastTab.empty() ? m_activeID : session->screencastTab;
        session->deliver(frame, target);
    } else if (frame.type == Trellik::FrameType::Agent) {
        std::string target = frame.tab && tab(*frame.tab) ? *frame.tab : m_activeID;
        session->deliver(frame, target);
    }
}

void DevBrowser::endSession(const std::shared_ptr<HubSession>& session) {
    session->close();
    if (m_session == session)
        m_session.reset();
}

Task<void> DevBrowser::shutDown() {
    // The history that waits for its next save is saved before the process can end.
    if (m_suggestions) {
        if (auto saved = m_suggestions->flush(); !saved)
            Platform::log(Platform::LogLevel::Warning,
                          "DevBrowser: couldn't save the history: " + saved.error().message);
    }
    if (m_hubTask) {
        m_hubTask->cancel();
        m_hubTask.reset();
    }
    if (auto session = std::exchange(m_session, nullptr))
        session->close();
    auto self = shared_from_this();
    for (const auto& t : std::vector(m_tabs))
        co_await t->disconnectAgent();
    self->setAgentConnected(false);
}

} // namespace Fenwix
