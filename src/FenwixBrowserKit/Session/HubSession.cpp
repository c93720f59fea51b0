#include "FenwixBrowserKit/Session/HubSession.h"

#include <algorithm>

#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "TrellikProtocol/FrameType.h"

namespace Fenwix {

using Platform::Task;
using Trellik::Frame;
namespace FrameCoder = Trellik::FrameCoder;

namespace {

Task<void> sendText(std::shared_ptr<Trellik::TrellikTransport> transport, std::string text) {
    // A failed send is ignored: losing the hub is the read loop's business.
    (void)co_await transport->send(std::move(text));
}

Task<void> serveTab(std::weak_ptr<DevBrowserTab> weak, std::shared_ptr<TabPipe> pipe) {
    if (auto tab = weak.lock())
        co_await tab->serveAgent(pipe);
}

} // namespace

void HubSession::attach(const std::shared_ptr<DevBrowserTab>& tab,
                        const std::shared_ptr<DevBrowser>& browser) {
    m_browser = browser;
    if (!m_welcomed || m_closed || m_pipes.contains(tab->tabID()))
        return;
    auto pipe = std::make_shared<TabPipe>();
    m_pipes.emplace(tab->tabID(), pipe);
    Platform::spawn(serveTab(tab, pipe));
    Platform::spawn(relay(weak_from_this(), pipe, tab->tabID(), *m_welcomed));
}

void HubSession::detach(const std::string& tabID) {
    if (auto it = m_pipes.find(tabID); it != m_pipes.end()) {
        it->second->end();
        m_pipes.erase(it);
    }
    if (auto it = m_pending.find(tabID); it != m_pending.end()) {
        for (const auto& id : it->second)
            send(Frame::resultFrame(id, "tab " + tabID + " closed before it answered"));
        m_pending.erase(it);
    }
}

void HubSession::close() {
    if (m_closed)
        return;
    m_closed = true;
    for (auto& [_, pipe] : m_pipes)
        pipe->end();
    m_pipes.clear();
    m_pending.clear();
    m_transport->close();
}

bool HubSession::deliver(const Frame& frame, const std::string& tabID) {
    auto it = m_pipes.find(tabID);
    if (it == m_pipes.end())
        return false;
    auto text = FrameCoder::encode(frame);
    if (!text)
        return false;
    it->second->writeToClient(std::move(text).value());
    return true;
}

void HubSession::send(const Frame& frame) {
    auto text = FrameCoder::encode(frame);
    if (!text)
        return;
    Platform::spawn(sendText(m_transport, std::move(text).value()));
}

void HubSession::callForwarded(const std::string& tabID, const Trellik::CallID& id) {
    m_pending[tabID].push_back(id);
}

Task<void> HubSession::relay(std::weak_ptr<HubSession> weak, std::shared_ptr<TabPipe> pipe, std::string tabID,
                             Frame welcome) {
    while (true) {
        auto text = co_await pipe->readFromClient();
        if (!text)
            co_return;
        auto session = weak.lock();
        if (!session || session->m_closed)
            co_return;
        // A detached tab's reader stops here, and what its client had queued
        // goes with it: the tab's open calls were answered when it was
        // detached, so a result still in the pipe would be a second answer.
        if (auto it = session->m_pipes.find(tabID); it == session->m_pipes.end() || it->second != pipe)
            co_return;
        auto frame = FrameCoder::decode(*text);
        if (!frame)
            continue;
        session->forwardFromTab(tabID, std::move(frame).value(), std::move(*text), pipe, welcome);
    }
}

void HubSession::forwardFromTab(const std::string& tabID, Frame frame, std::string text,
                                const std::shared_ptr<TabPipe>& pipe, const Frame& welcome) {
    // The client's own handshake stays inside the browser: it is welcomed
    // with the hub's browser id and the hub never sees it.
    if (frame.type == Trellik::FrameType::Hello) {
        if (auto text = FrameCoder::encode(welcome))
            pipe->writeToClient(std::move(text).value());
        return;
    }
    if (frame.type == Trellik::FrameType::Result) {
        if (frame.id) {
            auto& pending = m_pending[tabID];
            pending.erase(std::remove(pending.begin(), pending.end(), *frame.id), pending.end());
        }
        Platform::spawn(sendText(m_transport, std::move(text)));
        return;
    }
    auto browser = m_browser.lock();
    bool front = browser && browser->activeID() == tabID;
    if (frame.type == Trellik::FrameType::Page) {
        if (front)
            Platform::spawn(sendText(m_transport, std::move(text)));
        return;
    }
    if (front) {
        // Screencast pictures take this way: a picture is hundreds of
        // kilobytes, not worth writing out a second time.
        Platform::spawn(sendText(m_transport, std::move(text)));
        return;
    }
    frame.tab = tabID;
    send(frame);
}

} // namespace Fenwix
