#include <gtest/gtest.h>

#include "FenwixBrowserKit/Extensions/ExtensionResources.h"
#include "StoreFixture.h"

using namespace ExtensionsTest;
namespace fs = std::filesystem;
namespace Resources = Fenwix::ExtensionResources;

namespace {

TEST(ExtensionResourcesTest, ResolvesOnlyFilesInsideTheFolder) {
    TestSupport::TempDir dir;
    auto folder = dir / "ext";
    writeFile(folder / "popup.html", "<p>popup</p>");
    writeFile(folder / "sub dir" / "a.js", "1");
    writeFile(dir / "secret.txt", "canary");
    writeFile(dir / "ext-other" / "b.js", "2");
    fs::create_symlink(dir / "secret.txt", folder / "link-out.txt");
    fs::create_symlink(folder / "popup.html", folder / "link-in.html");
    struct Case {
        const char* path;
        const char* file; // relative to the folder, null when refused
    };
    const Case cases[] = {
        {"/popup.html", "popup.html"},
        {"popup.html?x=1#y", "popup.html"},
        {"//./popup.html", "popup.html"},
        {"/sub%20dir/a.js", "sub dir/a.js"},
        {"/link-in.html", "popup.html"},
        {"/", nullptr},
        {"/sub%20dir/", nullptr},
        {"/missing.js", nullptr},
        {"/../secret.txt", nullptr},
        {"/sub%20dir/../popup.html", nullptr},
        {"/%2e%2e/secret.txt", nullptr},
        {"/..%2fsecret.txt", nullptr},
        {"/%2E%2E%2Fsecret.txt", nullptr},
        {"/../ext-other/b.js", nullptr},
        {"/..\\secret.txt", nullptr},
        {"/%5c..%5csecret.txt", nullptr},
        {"/popup.html%00.js", nullptr},
        {"/link-out.txt", nullptr},
        {"/%zz", nullptr},
        {"/%2", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto file = Resources::resolve(folder, c.path);
        if (c.file) {
            ASSERT_TRUE(file);
            EXPECT_EQ(*file, fs::canonical(folder / c.file));
        } else {
            EXPECT_FALSE(file);
        }
    }
    EXPECT_EQ(readFile(dir / "secret.txt"), "canary");
}

TEST(ExtensionResourcesTest, MimeTypesByExtension) {
    EXPECT_EQ(Resources::mimeType("a/popup.HTML"), "text/html");
    EXPECT_EQ(Resources::mimeType("bg.mjs"), "text/javascript");
    EXPECT_EQ(Resources::mimeType("icon.svg"), "image/svg+xml");
    EXPECT_EQ(Resources::mimeType("data.bin"), "application/octet-stream");
    EXPECT_EQ(Resources::mimeType("Makefile"), "application/octet-stream");
}

// A manifest may name one large content script any number of times: what
// one extension injects stays within a bound, the files past it are left
// out without being read, and a file that is not there costs nothing.
TEST(ExtensionResourcesTest, InjectedTextStaysWithinItsBound) {
    TestSupport::TempDir dir;
    const auto half = dir / "half.js";
    writeFile(half, "");
    fs::resize_file(half, Resources::MaxInjectedBytes / 2);
    writeFile(dir / "small.js", "small");
    const auto huge = dir / "huge.js";
    writeFile(huge, "");
    fs::resize_file(huge, uintmax_t(1) << 40);

    Resources::InjectedText injected;
    EXPECT_EQ(injected.read(dir / "small.js"), "small");
    EXPECT_FALSE(injected.read(dir / "missing.js"));
    auto first = injected.read(half);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), Resources::MaxInjectedBytes / 2);
    first.reset();
    // The same half again would pass the bound: it and all after it stay out.
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE(injected.read(half));
    EXPECT_FALSE(injected.read(dir / "small.js"));

    // A file larger than memory is never read.
    Resources::InjectedText other;
    EXPECT_FALSE(other.read(huge));
}

} // namespace
