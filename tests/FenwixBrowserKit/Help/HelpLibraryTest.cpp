#include <gtest/gtest.h>
#include <malloc.h>

#include <fstream>

#include "FenwixBrowserKit/Help/HelpLibrary.h"
#include "FenwixBrowserKit/Help/HelpModel.h"
#include "Support/ResidentMemory.h"
#include "Support/TempDir.h"

using Fenwix::HelpLibrary;
using Fenwix::HelpPage;
using Fenwix::HelpSection;

namespace {

void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A help folder with its manifest and pages, read through a counting reader.
struct Folder {
    TestSupport::TempDir dir;
    std::map<std::string, int> reads;

    HelpLibrary library() {
        return HelpLibrary(dir.path(), [this](const std::filesystem::path& path) {
            ++reads[path.filename().string()];
            return HelpLibrary::readFile(path);
        });
    }
};

std::string sectionsText(HelpLibrary& library) {
    std::string out;
    for (const HelpSection& section : library.sections()) {
        out += section.title + "[";
        for (const HelpPage& page : section.pages)
            out += page.slug + ":" + page.title + ":" + page.desc + ";";
        out += "]";
    }
    return out;
}

TEST(HelpLibraryTest, ManifestsDecodeStrictly) {
    struct Case {
        const char* name;
        std::optional<std::string> manifest;
        std::string sections;
    };
    const Case cases[] = {
        {"no manifest", std::nullopt, ""},
        {"not JSON", "{", ""},
        {"a page without a slug",
         R"({"sections":[{"title":"S","pages":[{"slug":"a","title":"A"},{"title":"B"}]}]})", ""},
        {"a number as a title", R"({"sections":[{"title":"S","pages":[{"slug":"a","title":3}]}]})", ""},
        {"a number as a desc", R"({"sections":[{"title":"S","pages":[{"slug":"a","title":"A","desc":1}]}]})",
         ""},
        {"sections not an array", R"({"sections":{}})", ""},
        {"desc absent and null",
         R"({"sections":[{"title":"S","pages":[{"slug":"a","title":"A"},{"slug":"b","title":"B","desc":null},)"
         R"({"slug":"c","title":"C","desc":"d"}]}]})",
         "S[a:A:;b:B:;c:C:d;]"},
        {"empty pages and unknown keys",
         R"({"version":2,"sections":[{"title":"E","pages":[],"icon":"x"},{"title":"S","pages":[{"slug":"a",)"
         R"("title":"A","Slug":"z","extra":[1]}]}]})",
         "E[]S[a:A:;]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        if (c.manifest)
            write(folder.dir / "manifest.json", *c.manifest);
        HelpLibrary library = folder.library();
        EXPECT_EQ(sectionsText(library), c.sections);
        if (c.sections.empty()) {
            EXPECT_TRUE(library.allPages().empty());
            EXPECT_FALSE(library.page("a"));
        }
        EXPECT_EQ(folder.reads["manifest.json"], 1) << "read once";
        library.sections();
        EXPECT_EQ(folder.reads["manifest.json"], 1);
    }
}

constexpr const char* TwoSections =
    R"({"sections":[{"title":"One","pages":[{"slug":"p","title":"First","desc":"the first"},)"
    R"({"slug":"dup","title":"Earlier"}]},{"title":"Two","pages":[{"slug":"dup","title":"Later"},)"
    R"({"slug":"missing","title":"Missing"},{"slug":"bad","title":"Bad"}]}]})";

TEST(HelpLibraryTest, PagesAndTheirTexts) {
    Folder folder;
    write(folder.dir / "manifest.json", TwoSections);
    write(folder.dir / "p.md", "# P\n");
    write(folder.dir / "bad.md", std::string("caf\xe9"));
    HelpLibrary library = folder.library();

    ASSERT_EQ(library.allPages().size(), 5u);
    EXPECT_EQ(library.page("dup")->title, "Earlier");
    EXPECT_FALSE(library.page("P"));
    EXPECT_FALSE(library.page("nothing"));

    // A missing file reads as "" and is looked for again on every call.
    EXPECT_EQ(library.markdown("missing"), "");
    EXPECT_EQ(library.markdown("missing"), "");
    EXPECT_EQ(folder.reads["missing.md"], 2);
    write(folder.dir / "missing.md", "now here");
    EXPECT_EQ(library.markdown("missing"), "now here");

    // A text once read is kept, whatever happens to the file.
    EXPECT_EQ(library.markdown("p"), "# P\n");
    write(folder.dir / "p.md", "changed");
    EXPECT_EQ(library.markdown("p"), "# P\n");
    EXPECT_EQ(folder.reads["p.md"], 1);

    EXPECT_EQ(library.markdown("bad"), "") << "not UTF-8";
    EXPECT_EQ(library.markdown("../manifest"), "") << "no path out of the folder";
    EXPECT_EQ(library.markdown(""), "");
}

// A file past its limit is not read at all: a page's text is then empty and
// the library tells its size, so that the window can say why; a file at
// the limit is read whole. A manifest past its own limit is no manifest.
TEST(HelpLibraryTest, FilesPastTheirLimitsAreNotRead) {
    Folder folder;
    write(
        folder.dir / "manifest.json",
        R"({"sections":[{"title":"S","pages":[{"slug":"huge","title":"Huge"},{"slug":"edge","title":"Edge"}]}]})");
    const uintmax_t huge = 60 * 1024 * 1024;
    write(folder.dir / "huge.md", "");
    std::filesystem::resize_file(folder.dir / "huge.md", huge);
    write(folder.dir / "edge.md", std::string(HelpLibrary::MaxPageBytes, 'a'));
    HelpLibrary library = folder.library();
    ASSERT_EQ(library.allPages().size(), 2u);

    malloc_trim(0);
    TestSupport::resetPeakResidentBytes();
    const size_t before = TestSupport::peakResidentBytes();
    EXPECT_EQ(library.markdown("huge"), "");
    EXPECT_EQ(library.lowercasedMarkdown("huge"), "");
    EXPECT_LT(TestSupport::peakResidentBytes() - before, size_t(8) << 20) << "read";
    EXPECT_EQ(library.oversizedPage("huge"), huge);
    EXPECT_EQ(library.markdown("edge").size(), HelpLibrary::MaxPageBytes);
    EXPECT_EQ(library.oversizedPage("edge"), std::nullopt);
    EXPECT_EQ(library.oversizedPage("missing"), std::nullopt);

    Folder crowded;
    std::string manifest = R"({"sections":[{"title":"S","pages":[)";
    for (int i = 0; manifest.size() <= HelpLibrary::MaxManifestBytes; ++i)
        manifest += (i ? "," : "") + std::string(R"({"slug":"p)") + std::to_string(i) + R"(","title":"P"})";
    manifest += "]}]}";
    write(crowded.dir / "manifest.json", manifest);
    HelpLibrary empty = crowded.library();
    EXPECT_TRUE(empty.sections().empty());
}

// However many pages a search reads, the texts kept stay under their bound;
// a text let go is read again when it is next asked for, so nothing is lost.
TEST(HelpLibraryTest, KeptTextsStayUnderTheirBound) {
    Folder folder;
    constexpr int Pages = 12;
    std::string manifest = R"({"sections":[{"title":"S","pages":[)";
    for (int i = 0; i < Pages; ++i) {
        const std::string slug = "p" + std::to_string(i);
        manifest += (i ? "," : "") + std::string(R"({"slug":")") + slug + R"(","title":"P"})";
        write(folder.dir / (slug + ".md"), slug + std::string(HelpLibrary::MaxPageBytes - slug.size(), 'A'));
    }
    write(folder.dir / "manifest.json", manifest + "]}]}");
    HelpLibrary library = folder.library();
    EXPECT_TRUE(Fenwix::filteredSections(library, "zzz").empty());
    EXPECT_LE(library.cachedBytes(), HelpLibrary::MaxCachedBytes);
    for (int i = 0; i < Pages; ++i)
        EXPECT_EQ(folder.reads["p" + std::to_string(i) + ".md"], 1);

    // The last page read is still kept; the first was let go and comes back as it was.
    EXPECT_EQ(library.markdown("p11").substr(0, 4), "p11A");
    EXPECT_EQ(folder.reads["p11.md"], 1);
    EXPECT_EQ(library.lowercasedMarkdown("p0").substr(0, 3), "p0a");
    EXPECT_EQ(library.markdown("p0").size(), HelpLibrary::MaxPageBytes);
    EXPECT_EQ(folder.reads["p0.md"], 2);
    EXPECT_LE(library.cachedBytes(), HelpLibrary::MaxCachedBytes);
}

TEST(HelpLibraryTest, TheShippedHelpLoadsAndEveryPageParses) {
    HelpLibrary library(HelpLibrary::defaultFolder());
    ASSERT_FALSE(library.allPages().empty()) << HelpLibrary::defaultFolder();
    for (const HelpPage& page : library.allPages()) {
        SCOPED_TRACE(page.slug);
        EXPECT_FALSE(library.markdown(page.slug).empty());
        EXPECT_FALSE(page.desc.empty());
    }
}

TEST(HelpRulesTest, HistoryFollowsBackAndForward) {
    Fenwix::HelpHistory history("p");
    EXPECT_FALSE(history.canGoBack());
    EXPECT_FALSE(history.canGoForward());
    // The view records each change of its selection, Back and Forward's included.
    auto select = [&](const std::optional<std::string>& slug) { history.record(slug); };
    select("a");
    select("b");
    select("c");
    EXPECT_EQ(history.entries(), (std::vector<std::string>{"p", "a", "b", "c"}));
    select(history.goBack());
    select(history.goBack());
    EXPECT_EQ(history.entries()[history.index()], "a");
    EXPECT_TRUE(history.canGoForward());
    select("a"); // the page already shown
    EXPECT_EQ(history.entries().size(), 4u);
    select("d");
    EXPECT_EQ(history.entries(), (std::vector<std::string>{"p", "a", "d"}));
    EXPECT_FALSE(history.canGoForward());
    EXPECT_FALSE(history.goForward());
    select(std::nullopt);
    EXPECT_EQ(history.entries().size(), 3u);

    Fenwix::HelpHistory empty;
    EXPECT_FALSE(empty.canGoBack());
    EXPECT_FALSE(empty.goBack());
}

struct Rules : ::testing::Test {
    Folder folder;
    std::optional<HelpLibrary> library;
    void SetUp() override {
        write(
            folder.dir / "manifest.json",
            R"({"sections":[{"title":"Start","pages":[{"slug":"pairing","title":"Pairing a Mac","desc":"Once"},)"
            R"({"slug":"ssh","title":"Macs over SSH","desc":"Remote Login"}]},{"title":"Empty","pages":[]},)"
            R"({"title":"More","pages":[{"slug":"keys","title":"Keyboard","desc":"Shortcuts"}]}]})");
        write(folder.dir / "pairing.md", "Scan the code.");
        write(folder.dir / "ssh.md", "Copy the command; it needs ~/.ssh on that Mac.");
        write(folder.dir / "keys.md", "Ctrl+[ goes back.");
        library.emplace(folder.library());
    }
};

TEST_F(Rules, LinksFindTheirPages) {
    struct Case {
        const char* url;
        std::optional<std::string> slug;
    };
    const Case cases[] = {
        {"/docs/pairing", "pairing"},
        {"https://help.test/en/docs/guides/pairing/", "pairing"},
        {"fenwix-browser:/docs/pairing?x=1", "pairing"},
        {"/docs/", std::nullopt},
        {"/help/pairing", std::nullopt},
        {"/docs/pairing#x", "pairing"},
        {"/docs/Pairing", std::nullopt},
        {"/docs/pair%69ng", "pairing"},
        {"/docs/pairing%23top", "pairing"},
        {"/DOCS/pairing", std::nullopt},
        {"pairing", std::nullopt},
        {"/docs/nothing", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(Fenwix::pageSlug(c.url, *library), c.slug);
    }
    auto page = Fenwix::decideHelpLink("/docs/ssh#top", *library);
    EXPECT_EQ(page.action, Fenwix::HelpLinkDecision::Action::ShowPage);
    EXPECT_EQ(page.slug, "ssh");
}

// Only web addresses go to the system's handler; a link of any other scheme,
// or a reference that is no help page, does nothing.
TEST_F(Rules, OnlyWebAddressesLeaveTheHelp) {
    using Action = Fenwix::HelpLinkDecision::Action;
    struct Case {
        const char* url;
        Action action;
    };
    const Case cases[] = {
        {"#x", Action::Ignore},
        {"https://example.test/", Action::System},
        {"HTTP://example.test/a?b=1", Action::System},
        {"/docs/nothing", Action::Ignore},
        {"pairing", Action::Ignore},
        {"javascript:alert(1)", Action::Ignore},
        {"JavaScript:alert(1)", Action::Ignore},
        {"file:///etc/passwd", Action::Ignore},
        {"file:/docs/nothing", Action::Ignore},
        {"mailto:someone@example.test", Action::Ignore},
        {"fenwix-browser://open?url=https://example.test/", Action::Ignore},
        {"https:///no-host", Action::Ignore},
        {"https://exam ple.test/", Action::Ignore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(Fenwix::decideHelpLink(c.url, *library).action, c.action);
    }
}

TEST_F(Rules, TheFilterReadsTextsOnlyWhenItMustAndLazily) {
    struct Case {
        const char* search;
        std::string sections;
    };
    const Case cases[] = {
        {"", "Start[pairing:Pairing a Mac:Once;ssh:Macs over SSH:Remote "
             "Login;]Empty[]More[keys:Keyboard:Shortcuts;]"},
        {"   \t", "Start[pairing:Pairing a Mac:Once;ssh:Macs over SSH:Remote "
                  "Login;]Empty[]More[keys:Keyboard:Shortcuts;]"},
        {"  PAIR ", "Start[pairing:Pairing a Mac:Once;]"},
        {"remote", "Start[ssh:Macs over SSH:Remote Login;]"},
        {"~/.ssh", "Start[ssh:Macs over SSH:Remote Login;]"},
        {"ctrl+[", "More[keys:Keyboard:Shortcuts;]"},
        {"zzz", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        std::string out;
        for (const HelpSection& section : Fenwix::filteredSections(*library, c.search)) {
            out += section.title + "[";
            for (const HelpPage& page : section.pages)
                out += page.slug + ":" + page.title + ":" + page.desc + ";";
            out += "]";
        }
        EXPECT_EQ(out, c.sections);
    }
    // Each text was read once, however many searches reached it.
    Fenwix::filteredSections(*library, "pair");
    EXPECT_EQ(folder.reads["pairing.md"], 1) << "read by the searches that reached it";
    EXPECT_EQ(folder.reads["ssh.md"], 1);
    EXPECT_EQ(folder.reads["keys.md"], 1);
}

TEST_F(Rules, ATitleMatchLeavesTheTextUnread) {
    Fenwix::filteredSections(*library, "mac");
    EXPECT_EQ(folder.reads["pairing.md"], 0);
    EXPECT_EQ(folder.reads["ssh.md"], 0);
    EXPECT_EQ(folder.reads["keys.md"], 1) << "no match in its title or description";
}

} // namespace
