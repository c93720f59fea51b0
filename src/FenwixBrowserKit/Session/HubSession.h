#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Session/TabPipe.h"
#include "Platform/Task.h"
#include "TrellikProtocol/Frame.h"

namespace Fenwix {

class DevBrowser;
class DevBrowserTab;

// One live connection of a dev browser to its Mac's agent hub: the hub
// transport, a pipe and a reader per attached tab, the hub's welcome and the
// parameters of a running screencast. Main thread only.
class HubSession : public std::enable_shared_from_this<HubSession> {
  public:
    explicit HubSession(std::shared_ptr<Trellik::TrellikTransport> transport)
        : m_transport(std::move(transport)) {}

    const std::optional<Trellik::Frame>& welcomed() const { return m_welcomed; }
    void setWelcomed(Trellik::Frame welcome) { m_welcomed = std::move(welcome); }

    // Gives a tab a pipe, runs its agent client over it and starts its reader.
    // Before the welcome nothing happens: the welcome attaches every tab.
    void attach(const std::shared_ptr<DevBrowserTab>& tab, const std::shared_ptr<DevBrowser>& browser);
    // Ends a tab's pipe and stops its reader, which drops whatever the tab's
    // client had queued and not yet had forwarded. Calls the tab had not
    // answered yet are answered with an error, so the agent is not left
    // waiting and no call is answered twice.
    void detach(const std::string& tabID);
    // Ends every pipe and reader, then closes the transport.
    void close();
    bool isClosed() const { return m_closed; }

    // Writes a frame into a tab's pipe; nothing happens without a pipe or when it does not encode.
    bool deliver(const Trellik::Frame& frame, const std::string& tabID);
    // Sends a frame to the hub from a task of its own; a failure is ignored.
    void send(const Trellik::Frame& frame);

    // A call written into a tab's pipe and not answered yet.
    void callForwarded(const std::string& tabID, const Trellik::CallID& id);

    // The last "screencast_start" parameters (without "tab") and the tab that streams.
    std::optional<Trellik::JSONValue::Object> screencast;
    std::string screencastTab;

    std::weak_ptr<DevBrowser> browser() const { return m_browser; }

  private:
    static Platform::Task<void> relay(std::weak_ptr<HubSession> weak, std::shared_ptr<TabPipe> pipe,
                                      std::string tabID, Trellik::Frame welcome);
    // `text` is the frame as the tab wrote it; a frame that goes on unchanged
    // is sent as that text rather than encoded again.
    void forwardFromTab(const std::string& tabID, Trellik::Frame frame, std::string text,
                        const std::shared_ptr<TabPipe>& pipe, const Trellik::Frame& welcome);

    std::shared_ptr<Trellik::TrellikTransport> m_transport;
    std::map<std::string, std::shared_ptr<TabPipe>> m_pipes;
    std::map<std::string, std::vector<Trellik::CallID>> m_pending;
    std::optional<Trellik::Frame> m_welcomed;
    std::weak_ptr<DevBrowser> m_browser;
    bool m_closed = false;
};

} // namespace Fenwix
