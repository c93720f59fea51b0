#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FenwixBrowserKit/Extensions/WebExtension.h"

// An extension's manifest.json comes from whoever wrote the extension. Reading
// it must never crash, and what it yields must hold together: every requested
// pattern reads back as itself, and every content script has patterns and files.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto extension = Fenwix::WebExtension::parse(input);
    if (!extension)
        return 0;
    if (extension->manifestVersion() != 2 && extension->manifestVersion() != 3)
        __builtin_trap();
    for (const auto& pattern : extension->allRequestedMatchPatterns()) {
        auto again = Fenwix::MatchPattern::parse(pattern.string());
        if (!again || !(*again == pattern))
            __builtin_trap();
        (void)pattern.matches("http://app.test/path?q");
    }
    for (const auto& script : extension->contentScripts())
        if (script.matches.empty() || (script.js.empty() && script.css.empty()))
            __builtin_trap();
    return 0;
}
