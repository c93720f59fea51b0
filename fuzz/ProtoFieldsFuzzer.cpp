#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"

// A package's header comes from the network before anything is verified:
// reading it must never crash, and every field must lie inside the input, in order.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto fields = Fenwix::ChromeWebStore::Proto::fields(input);
    if (!fields)
        return 0;
    const char* last = input.data();
    for (const auto& [number, bytes] : *fields) {
        if (number < 0 || bytes.data() < last || bytes.data() + bytes.size() > input.data() + input.size())
            __builtin_trap();
        last = bytes.data() + bytes.size();
    }
    return 0;
}
