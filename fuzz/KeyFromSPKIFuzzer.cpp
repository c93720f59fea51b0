#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"

// The key of a proof is read before its signature is checked: the reader
// must stay inside its input and take only a bit string without unused bits.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto key = Fenwix::ChromeWebStore::keyFromSPKI(input);
    if (!key)
        return 0;
    if (key->empty() || key->data() < input.data() + 6 ||
        key->data() + key->size() > input.data() + input.size())
        __builtin_trap();
    if (key->data()[-1] != 0)
        __builtin_trap();
    return 0;
}
