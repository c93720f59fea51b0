#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "Support/TempDir.h"

namespace ExtensionsTest {

// The fixture MV3 extension of the test tree.
inline std::filesystem::path fixtureExtension() {
    const char* source = std::getenv("FENWIX_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "tests/FenwixBrowserKit/Extensions/fixture";
}

inline void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A copy of the fixture extension under `name` in `parent`.
inline std::filesystem::path copyFixture(const std::filesystem::path& parent, const std::string& name) {
    auto folder = parent / name;
    std::filesystem::create_directories(parent);
    std::filesystem::copy(fixtureExtension(), folder, std::filesystem::copy_options::recursive);
    return folder;
}

// What the installer records for a store install of `id`, in the store's
// records folder (`WebExtensions::installRecords()`).
inline bool recordStoreInstall(const std::filesystem::path& records, const std::string& id,
                               const std::string& version = "") {
    return Fenwix::ChromeWebStore::InstallRecords::write(records, id, version,
                                                         std::chrono::system_clock::now())
        .ok();
}

} // namespace ExtensionsTest
