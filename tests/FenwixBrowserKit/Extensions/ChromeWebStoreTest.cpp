#include <gtest/gtest.h>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "StoreFixture.h"

using namespace ExtensionsTest;
namespace fs = std::filesystem;
namespace Store = Fenwix::ChromeWebStore;

namespace {

TEST(ChromeWebStoreTest, ShimsRewriteTheManifestSoTheyRunFirst) {
    struct Case {
        const char* name;
        const char* manifest;
        // The manifest afterwards; null when it must be left byte for byte.
        const char* after;
        // "fenwix-background.js" afterwards; null when there must be none.
        const char* background;
        bool shims;
    };
    const Case cases[] = {
        {"module worker", R"({"manifest_version":3,"background":{"service_worker":"sw.js","type":"module"}})",
         "{\n  \"manifest_version\": 3,\n  \"background\": {\n    \"service_worker\": "
         "\"fenwix-background.js\",\n"
         "    \"type\": \"module\"\n  }\n}",
         "import \"./fenwix-chrome-shims.js\";\nimport \"./sw.js\";\n", true},
        {"classic worker", R"({"background":{"service_worker":"js/sw.js"},"name":"N/A"})",
         "{\n  \"background\": {\n    \"service_worker\": \"fenwix-background.js\"\n  },\n  \"name\": "
         "\"N/A\"\n}",
         "importScripts(\"fenwix-chrome-shims.js\", \"js/sw.js\");\n", true},
        {"scripts", R"({"background":{"scripts":["a.js"]}})",
         "{\n  \"background\": {\n    \"scripts\": [\n      \"fenwix-chrome-shims.js\",\n      \"a.js\"\n    "
         "]\n  }\n}",
         nullptr, true},
        {"empty scripts", R"({"background":{"scripts":[]}})",
         "{\n  \"background\": {\n    \"scripts\": [\n      \"fenwix-chrome-shims.js\"\n    ]\n  }\n}",
         nullptr, true},
        {"worker and scripts", R"({"background":{"service_worker":"sw.js","scripts":["a.js"]}})",
         "{\n  \"background\": {\n    \"service_worker\": \"fenwix-background.js\",\n    \"scripts\": [\n"
         "      \"a.js\"\n    ]\n  }\n}",
         "importScripts(\"fenwix-chrome-shims.js\", \"sw.js\");\n", true},
        // A worker that already is ours keeps the scripts as they are: the
        // second run of the case above must change nothing.
        {"our worker and scripts",
         R"({"background":{"service_worker":"fenwix-background.js","scripts":["a.js"]}})",
         "{\n  \"background\": {\n    \"service_worker\": \"fenwix-background.js\",\n    \"scripts\": [\n"
         "      \"a.js\"\n    ]\n  }\n}",
         nullptr, true},
        {"no background", R"({"name": "x",   "version": "1.0"})", nullptr, nullptr, true},
        {"top-level array", R"([{"background":{"service_worker":"sw.js"}}])", nullptr, nullptr, false},
        {"numbers and order kept", R"({"z":1.5,"a":{"service_worker":1},"background":{"page":"p.html"}})",
         "{\n  \"z\": 1.5,\n  \"a\": {\n    \"service_worker\": 1\n  },\n  \"background\": {\n    \"page\": "
         "\"p.html\"\n"
         "  }\n}",
         nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        writeFile(dir / "manifest.json", c.manifest);
        ASSERT_TRUE(Store::addShims(dir.path()).ok());
        EXPECT_EQ(readFile(dir / "manifest.json"), c.after ? c.after : c.manifest);
        EXPECT_EQ(fs::exists(dir / "fenwix-background.js"), c.background != nullptr);
        if (c.background) {
            EXPECT_EQ(readFile(dir / "fenwix-background.js"), c.background);
        }
        EXPECT_EQ(fs::exists(dir / "fenwix-chrome-shims.js"), c.shims);
        if (c.shims) {
            EXPECT_EQ(readFile(dir / "fenwix-chrome-shims.js"), Store::shimScript());
        }

        // A second run writes the very same files.
        auto manifest = readFile(dir / "manifest.json");
        auto background = readFile(dir / "fenwix-background.js");
        ASSERT_TRUE(Store::addShims(dir.path()).ok());
        EXPECT_EQ(readFile(dir / "manifest.json"), manifest);
        EXPECT_EQ(readFile(dir / "fenwix-background.js"), background);
    }
}

TEST(ChromeWebStoreTest, ShimsFailWithTheErrorOfTheStep) {
    TestSupport::TempDir dir;
    EXPECT_FALSE(Store::addShims(dir.path()).ok());
    EXPECT_FALSE(fs::exists(dir / "fenwix-chrome-shims.js"));
    writeFile(dir / "manifest.json", "{ broken");
    EXPECT_FALSE(Store::addShims(dir.path()).ok());
    EXPECT_FALSE(fs::exists(dir / "fenwix-chrome-shims.js"));
    EXPECT_EQ(readFile(dir / "manifest.json"), "{ broken");
}

TEST(ChromeWebStoreTest, AWorkerPathIsOneStringLiteral) {
    struct Case {
        const char* worker;
        bool module;
        const char* script;
    };
    const Case cases[] = {
        {"sw.js", false, "importScripts(\"fenwix-chrome-shims.js\", \"sw.js\");\n"},
        {"dir/sw.js", true, "import \"./fenwix-chrome-shims.js\";\nimport \"./dir/sw.js\";\n"},
        {"a\"); fetch(\"x", false, "importScripts(\"fenwix-chrome-shims.js\", \"a\\\"); fetch(\\\"x\");\n"},
        {"a.js\nfetch('x')", false, "importScripts(\"fenwix-chrome-shims.js\", \"a.js\\nfetch('x')\");\n"},
        {"a\\\";alert(1)//", true,
         "import \"./fenwix-chrome-shims.js\";\nimport \"./a\\\\\\\";alert(1)//\";\n"},
        {"caf\xC3\xA9.js", false, "importScripts(\"fenwix-chrome-shims.js\", \"caf\xC3\xA9.js\");\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.worker);
        EXPECT_EQ(Store::backgroundScript(c.worker, c.module), c.script);
    }
}

TEST(ChromeWebStoreTest, StoreIDs) {
    EXPECT_TRUE(Store::isValidID("abcdefghijklmnopabcdefghijklmnop"));
    EXPECT_FALSE(Store::isValidID("abcdefghijklmnopabcdefghijklmnoq"));
    EXPECT_FALSE(Store::isValidID("ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP"));
    EXPECT_FALSE(Store::isValidID(std::string(33, 'a')));
    EXPECT_FALSE(Store::isValidID(""));
}

} // namespace
