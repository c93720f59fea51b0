#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FenwixRemote/SOCKSHandler.h"
#include "FenwixRemote/SOCKSRules.h"

// Feeds arbitrary bytes to the SOCKS5 server side in pieces whose sizes come
// from the input itself, as a client may split its writes anywhere.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    Fenwix::SOCKSHandler handler("password", [](const std::string& host) {
        return Fenwix::socksRoute(host, "test", host.size() % 2 == 1);
    });
    size_t at = 0;
    while (at < input.size()) {
        size_t piece = 1 + static_cast<uint8_t>(input[at]) % 64;
        auto actions = handler.receive(input.substr(at, piece));
        at += piece;
        if (actions.close)
            break;
        if (actions.connect) {
            if (actions.connect->host.empty() || handler.state() != Fenwix::SOCKSHandler::State::Connecting)
                __builtin_trap();
            handler.takeEarlyBytes();
            break;
        }
    }
    return 0;
}
