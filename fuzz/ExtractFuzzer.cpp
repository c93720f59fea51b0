#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"

namespace fs = std::filesystem;

// Whatever the archive says, nothing appears outside the folder it is
// unpacked into, and nothing inside is a link or a device.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A private folder for the whole run, removed when the process ends.
    static const struct Root {
        fs::path path;
        Root() {
            std::string pattern = (fs::temp_directory_path() / "fenwix-extract-XXXXXX").string();
            if (!mkdtemp(pattern.data()))
                abort();
            path = pattern;
        }
        ~Root() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } run;
    const fs::path& root = run.path;
    fs::path folder = root / "staging";
    std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)Fenwix::ChromeWebStore::unpack(input, folder,
                                         {.totalSize = 1 << 20, .entries = 64, .pathLength = 256});
    size_t beside = 0;
    for (const auto& entry : fs::directory_iterator(root)) {
        (void)entry;
        ++beside;
    }
    if (beside != 1)
        __builtin_trap();
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        auto status = entry.symlink_status();
        if (!fs::is_regular_file(status) && !fs::is_directory(status))
            __builtin_trap();
    }
    fs::remove_all(folder);
    return 0;
}
