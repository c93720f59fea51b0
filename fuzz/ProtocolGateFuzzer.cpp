#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FenwixBrowserKit/DevTools/ProtocolGate.h"

// The gate reads texts from the frontend and from web content. Whatever they
// are, noting keeps the pending set within its cap, and an admitted message
// either answers one pending request (which is then gone) or is an event of
// a domain the frontend used.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fenwix::ProtocolGate gate;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!input.empty() && input.front() == 'F') {
        gate.note(input.substr(1));
        if (gate.pending.size() > Fenwix::ProtocolGate::MaxPending)
            __builtin_trap();
        return 0;
    }
    size_t before = gate.pending.size();
    bool admitted = gate.admits(input);
    size_t after = gate.pending.size();
    if (after != before && !(admitted && after + 1 == before))
        __builtin_trap();
    // Admitting never adds to what the frontend sent.
    if (after > before)
        __builtin_trap();
    return 0;
}
