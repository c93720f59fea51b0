#include "Platform/ResolvePath.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Support/TempDir.h"

namespace fs = std::filesystem;
using TestSupport::TempDir;

namespace {

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A served folder "front_end" beside a secret, with links in and out.
struct Served {
    TempDir dir;
    fs::path root = dir / "front_end";
    Served() {
        write(root / "app.html", "<p>app</p>");
        write(root / "core" / "main.js", "main");
        write(root / "UPPER.JS", "upper");
        write(dir / "secret.txt", "secret");
        write(dir / "outside" / "leak.js", "leak");
        write(dir / "front_end_twin" / "x.js", "twin");
        fs::create_symlink(dir / "secret.txt", root / "secret-link.txt");
        fs::create_symlink(dir / "outside", root / "outside-folder");
        fs::create_symlink(root / "core" / "main.js", root / "inner-link.js");
    }
};

} // namespace

TEST(ResolvePath, ServesOnlyRegularFilesBelowTheRoot) {
    Served served;
    fs::path real = fs::canonical(served.root);
    struct Case {
        const char* path;
        const char* expected; // relative to the real root; nullptr: refused
    } cases[] = {
        {"/app.html", "app.html"},
        {"app.html", "app.html"},
        {"////app.html", "app.html"},
        {"/core/main.js", "core/main.js"},
        {"/core/./main.js", "core/main.js"},
        {"/core/../app.html", "app.html"},
        {"/%63ore/main.js", "core/main.js"},
        {"/UPPER.JS", "UPPER.JS"},
        {"/inner-link.js", "core/main.js"},
        {"/", nullptr},
        {"", nullptr},
        {".", nullptr},
        {"/core", nullptr},
        {"/core/", nullptr},
        {"/missing.js", nullptr},
        {"/../secret.txt", nullptr},
        {"/core/../../secret.txt", nullptr},
        {"/%2e%2e%2fsecret.txt", nullptr},
        {"/%2E%2E/secret.txt", nullptr},
        {"/..%2f..%2fetc/passwd", nullptr},
        {"/../front_end_twin/x.js", nullptr},
        {"/app.html%00.js", nullptr},
        {"/app.html%", nullptr},
        {"/app.html%4", nullptr},
        {"/app%zz.html", nullptr},
        {"/secret-link.txt", nullptr},
        {"/outside-folder/leak.js", nullptr},
        {"/%252e%252e/secret.txt", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto file = Platform::resolve(served.root, c.path);
        if (!c.expected) {
            EXPECT_FALSE(file.has_value()) << file->native();
            continue;
        }
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(*file, real / c.expected);
    }
}

TEST(ResolvePath, ANulInsideThePathIsRefused) {
    Served served;
    std::string path("/app.html\0.js", 13);
    EXPECT_FALSE(Platform::resolve(served.root, path).has_value());
}

TEST(ResolvePath, AMissingRootServesNothing) {
    TempDir dir;
    EXPECT_FALSE(Platform::resolve(dir / "absent", "/app.html").has_value());
    EXPECT_FALSE(Platform::resolve("", "/app.html").has_value());
}

TEST(ResolvePath, ReadBeneathReadsTheFileAndRefusesALinkSwappedInAfterwards) {
    Served served;
    auto file = Platform::resolve(served.root, "/core/main.js");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(Platform::readBeneath(served.root, *file), "main");

    // The file turns into a link to the secret between the check and the read.
    fs::remove(*file);
    fs::create_symlink(served.dir / "secret.txt", *file);
    EXPECT_FALSE(Platform::readBeneath(served.root, *file).has_value());
    EXPECT_FALSE(Platform::readBeneath(served.root, served.dir / "secret.txt").has_value());
}

// The whole file is taken into memory: past the bound nothing is read, also
// from a sparse file that says it holds more than any memory.
TEST(ResolvePath, ReadBeneathRefusesAFileLargerThanItsBound) {
    Served served;
    auto file = Platform::resolve(served.root, "/core/main.js");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(Platform::readBeneath(served.root, *file, 4), "main");
    EXPECT_FALSE(Platform::readBeneath(served.root, *file, 3).has_value());
    fs::resize_file(*file, uintmax_t(1) << 40);
    EXPECT_FALSE(Platform::readBeneath(served.root, *file).has_value());
    fs::resize_file(*file, Platform::Files::MaxReadSize + 1);
    EXPECT_FALSE(Platform::readBeneath(served.root, *file).has_value());
}

TEST(ResolvePath, PercentDecodingHappensOnce) {
    EXPECT_EQ(Platform::percentDecodedOnce("%252e"), "%2e");
    EXPECT_EQ(Platform::percentDecodedOnce("a%20b"), "a b");
    EXPECT_FALSE(Platform::percentDecodedOnce("%").has_value());
    EXPECT_FALSE(Platform::percentDecodedOnce("%g0").has_value());
}
