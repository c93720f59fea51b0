#include "FenwixBrowserKit/Session/TabPipe.h"

namespace Fenwix {

Platform::Task<Platform::Result<void>> TabPipe::send(std::string text) {
    // After the end the text is dropped without an error, as on a socket
    // whose peer went away before reading.
    m_fromClient.push(std::move(text));
    co_return Platform::Result<void>{};
}

Platform::Task<Platform::Result<std::string>> TabPipe::receive() {
    co_return co_await m_toClient.next();
}

void TabPipe::end() {
    m_toClient.close(Platform::errorOf(Trellik::TransportError::Closed));
    m_fromClient.close(Platform::errorOf(Trellik::TransportError::Closed));
}

} // namespace Fenwix
