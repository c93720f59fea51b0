#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "Platform/ResolvePath.h"

namespace fs = std::filesystem;

namespace {

// One served folder for the whole run, with a secret beside it and links
// that lead in and out.
struct Folder {
    fs::path base;
    fs::path root;
    fs::path realRoot;
    Folder() {
        char pattern[] = "/tmp/resolve-fuzz-XXXXXX";
        base = mkdtemp(pattern);
        root = base / "front_end";
        fs::create_directories(root / "core");
        fs::create_directories(base / "outside");
        std::ofstream(root / "app.html") << "app";
        std::ofstream(root / "core" / "main.js") << "main";
        std::ofstream(base / "secret.txt") << "secret";
        std::ofstream(base / "outside" / "leak.js") << "leak";
        fs::create_symlink(base / "secret.txt", root / "secret-link.txt");
        fs::create_symlink(base / "outside", root / "outside-folder");
        realRoot = fs::canonical(root);
    }
};

} // namespace

// Whatever path a page asks for, an answer is a regular file strictly below
// the served folder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto file = Platform::resolve(folder.root, input);
    if (!file)
        return 0;
    std::string prefix = folder.realRoot.native() + "/";
    if (!file->native().starts_with(prefix) || file->native().size() == prefix.size())
        __builtin_trap();
    if (!fs::is_regular_file(*file))
        __builtin_trap();
    return 0;
}
