#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"

// Whatever the download holds, the check ends with an error or with the
// archive, which is the package's tail; a random input never verifies.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    static const std::string id(32, 'a');
    auto archive = Fenwix::ChromeWebStore::verifyCRX(input, id);
    if (!archive)
        return 0;
    if (archive->data() + archive->size() != input.data() + input.size())
        __builtin_trap();
    return 0;
}
