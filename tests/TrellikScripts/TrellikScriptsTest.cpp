#include "TrellikScripts/TrellikScripts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "Support/TempDir.h"

namespace fs = std::filesystem;
namespace Scripts = Trellik::TrellikScripts;

namespace {

const fs::path Fixtures = SCRIPTS_FIXTURES;
const fs::path Resources = SCRIPTS_RESOURCES;

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A scripts bundle of our own in a temporary folder, with the lookup pointed at it.
class ScriptsBundleTest : public testing::Test {
  protected:
    void SetUp() override { Scripts::setCandidateFoldersForTesting({m_root.path()}); }
    void TearDown() override { Scripts::resetCandidateFoldersForTesting(); }

    void writeScript(const std::string& name, const std::string& text) {
        writeFile(m_root / std::string(Scripts::BundleName) / "Scripts" / (name + ".js"), text);
    }

    TestSupport::TempDir m_root;
};

struct Accessor {
    const char* name;
    std::function<std::string()> read;
    std::vector<const char*> files;
};

const std::vector<Accessor>& accessors() {
    static const std::vector<Accessor> table{
        {"console", Scripts::console, {"console"}},
        {"network", Scripts::network, {"network"}},
        {"vitals", Scripts::vitals, {"vitals"}},
        {"interactions", Scripts::interactions, {"agent-cursor", "interactions"}},
        {"elements", Scripts::elements, {"selector", "elements"}},
        {"waitFor", Scripts::waitFor, {"wait-for"}},
        {"domTree", Scripts::domTree, {"selector", "dom-tree"}},
        {"element", Scripts::element, {"selector", "element"}},
        {"highlight", Scripts::highlight, {"highlight"}},
        {"pick", Scripts::pick, {"selector", "pick"}},
        {"webStorage", Scripts::webStorage, {"web-storage"}},
        {"editStorage", Scripts::editStorage, {"edit-storage"}},
        {"performance", Scripts::performance, {"performance"}},
        {"dispatchInput", Scripts::dispatchInput, {"dispatch-input"}},
        {"evaluate", Scripts::evaluate, {"evaluate"}},
        {"searchReport", Scripts::searchReport, {"search-report"}},
        {"frameRelay", Scripts::frameRelay, {"frame-relay"}},
        {"emulation", Scripts::emulation, {"emulation"}},
        {"favicon", Scripts::favicon, {"favicon"}},
    };
    return table;
}

} // namespace

TEST_F(ScriptsBundleTest, AccessorsReadTheirFilesAndJoinPairsWithOneLineFeed) {
    for (const auto& accessor : accessors())
        for (const char* file : accessor.files)
            writeScript(file, std::string("/* ") + file + " */");

    for (const auto& accessor : accessors()) {
        SCOPED_TRACE(accessor.name);
        std::string expected;
        for (size_t i = 0; i < accessor.files.size(); ++i)
            expected += (i ? "\n" : "") + std::string("/* ") + accessor.files[i] + " */";
        EXPECT_EQ(accessor.read(), expected);
    }
}

TEST_F(ScriptsBundleTest, JoinAddsNothingButTheLineFeed) {
    writeScript("selector", "a\n");
    writeScript("pick", "\nb");
    EXPECT_EQ(Scripts::joined("selector", "pick"), "a\n\n\nb");
    EXPECT_EQ(Scripts::pick(), "a\n\n\nb");
}

TEST_F(ScriptsBundleTest, AnEditedScriptIsWhatTheNextUseReads) {
    writeScript("wait-for", "first();");
    EXPECT_EQ(Scripts::waitFor(), "first();");
    writeScript("wait-for", "second();");
    EXPECT_EQ(Scripts::waitFor(), "second();");
    writeScript("selector", "one");
    writeScript("element", "two");
    EXPECT_EQ(Scripts::element(), "one\ntwo");
    writeScript("element", "three");
    EXPECT_EQ(Scripts::element(), "one\nthree");
}

TEST_F(ScriptsBundleTest, FirstCandidateWithABundleWins) {
    TestSupport::TempDir second;
    writeFile(second / std::string(Scripts::BundleName) / "Scripts" / "console.js", "second");
    writeScript("console", "first");

    Scripts::setCandidateFoldersForTesting({Fixtures / "nothing-here", m_root.path(), second.path()});
    EXPECT_EQ(Scripts::bundle(), (m_root / std::string(Scripts::BundleName)).lexically_normal());
    EXPECT_EQ(Scripts::console(), "first");

    Scripts::setCandidateFoldersForTesting({second.path(), m_root.path()});
    EXPECT_EQ(Scripts::console(), "second");
}

TEST(ShippedScripts, EveryAccessorFindsItsFiles) {
    Scripts::resetCandidateFoldersForTesting();
    for (const auto& accessor : accessors()) {
        SCOPED_TRACE(accessor.name);
        EXPECT_FALSE(accessor.read().empty());
    }
}

TEST(ShippedScripts, TheDefaultLookupFindsTheBuildsResources) {
    Scripts::resetCandidateFoldersForTesting();
    EXPECT_EQ(Scripts::bundle(), (Resources / std::string(Scripts::BundleName)).lexically_normal());
}

using ScriptsDeathTest = testing::Test;

TEST_F(ScriptsDeathTest, AMissingScriptStopsTheProgramWhenFirstUsed) {
    Scripts::setCandidateFoldersForTesting({Fixtures / "incomplete"});
    // The bundle opens and its present scripts load: nothing is checked up front.
    EXPECT_EQ(Scripts::source("selector"), "console.log(\"present\");\n");
    EXPECT_DEATH(Scripts::waitFor(), "^TrellikScripts: missing wait-for\\.js\n");
    // The first missing file of a pair stops before the second is read.
    EXPECT_DEATH(Scripts::interactions(), "^TrellikScripts: missing agent-cursor\\.js\n");
    EXPECT_DEATH(Scripts::domTree(), "^TrellikScripts: missing dom-tree\\.js\n");
    Scripts::resetCandidateFoldersForTesting();
}

TEST_F(ScriptsDeathTest, AScriptThatIsNotUtf8CountsAsMissing) {
    Scripts::setCandidateFoldersForTesting({Fixtures / "incomplete"});
    EXPECT_DEATH(Scripts::performance(), "^TrellikScripts: missing performance\\.js\n");
    Scripts::resetCandidateFoldersForTesting();
}

TEST_F(ScriptsDeathTest, NoBundleInAnyCandidateStopsTheProgram) {
    Scripts::setCandidateFoldersForTesting({Fixtures / "nothing-here", Fixtures / "no-such-folder"});
    EXPECT_DEATH(Scripts::console(), "^unable to find bundle named trellik-kit_TrellikScripts\n");
    Scripts::resetCandidateFoldersForTesting();
}
