#pragma once

#include <string>

#include "Platform/Task.h"
#include "TrellikProtocol/TrellikTransport.h"

namespace Fenwix {

// The in-memory transport between a dev browser's hub session and one tab's
// agent client. Texts pass through unchanged and in order; writes never wait.
// Ending the pipe from either side is final: queued texts are still read,
// then the reader sees the end.
class TabPipe final : public Trellik::TrellikTransport {
  public:
    TabPipe() = default;
    TabPipe(const TabPipe&) = delete;
    TabPipe& operator=(const TabPipe&) = delete;

    // The agent client's side.
    Platform::Task<Platform::Result<void>> send(std::string text) override;
    Platform::Task<Platform::Result<std::string>> receive() override;
    void close() override { end(); }

    // The session's side: writes a frame to the tab, reads the tab's output
    // (fails with "The connection closed." once the pipe ended and is drained),
    // and ends the pipe.
    void writeToClient(std::string text) { m_toClient.push(std::move(text)); }
    Platform::Channel<std::string>::Awaiter readFromClient() { return m_fromClient.next(); }
    void end();
    bool hasEnded() const { return m_toClient.isClosed(); }

  private:
    Platform::Channel<std::string> m_toClient;
    Platform::Channel<std::string> m_fromClient;
};

} // namespace Fenwix
