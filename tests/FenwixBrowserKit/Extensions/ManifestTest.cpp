#include <gtest/gtest.h>

#include <glib.h>

#include <fstream>
#include <functional>

#include "FenwixBrowserKit/Extensions/MatchPattern.h"
#include "FenwixBrowserKit/Extensions/WebExtension.h"
#include "Platform/Json.h"
#include "Support/TempDir.h"

using Fenwix::MatchPattern;
using Fenwix::WebExtension;
using Fenwix::WebExtensionError;

namespace {

std::vector<std::string> strings(const std::vector<MatchPattern>& patterns) {
    std::vector<std::string> out;
    for (const auto& p : patterns)
        out.push_back(p.string());
    return out;
}

TEST(MatchPatternTest, MatchesURLsAsEnginesDo) {
    struct Case {
        const char* pattern;
        const char* url;
        bool matches;
    };
    const Case cases[] = {
        {"*://*.test/*", "http://app.test/", true},
        {"*://*.test/*", "https://deep.app.test/a?b#c", true},
        {"*://*.test/*", "http://test/", true},
        {"*://*.test/*", "http://other.example/", false},
        {"*://*.test/*", "http://apptest/", false},
        {"*://*.test/*", "http://app.test.evil.example/", false},
        {"*://*.test/*", "ftp://app.test/", false},
        {"*://*.test/*", "file:///app.test/x", false},
        {"https://app.test/*", "http://app.test/", false},
        {"https://app.test/*", "https://APP.test/x", true},
        {"http://app.test/a*", "http://app.test/abc", true},
        {"http://app.test/a*", "http://app.test/b", false},
        {"http://app.test/*x", "http://app.test/?x", true},
        {"http://app.test/", "http://app.test/#frag", true},
        {"http://app.test:8080/*", "http://app.test:8080/", true},
        {"http://app.test:8080/*", "http://app.test/", false},
        {"http://app.test:*/*", "http://app.test:1234/", true},
        {"*://*/*", "https://anything.example/", true},
        {"*://*/*", "ws://anything.example/", true},
        {"*://*/*", "file:///etc/passwd", false},
        {"file:///home/*", "file:///home/me", true},
        {"<all_urls>", "file:///home/me", true},
        {"<all_urls>", "https://x.example/", true},
        {"<all_urls>", "fenwix-extension://abc/x", false},
        {"<all_urls>", "not a url", false},
        {"*://*.test/*", "http://user@app.test/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.url);
        auto pattern = MatchPattern::parse(c.pattern);
        ASSERT_TRUE(pattern.ok());
        EXPECT_EQ(pattern->matches(c.url), c.matches);
    }
}

TEST(MatchPatternTest, RefusesMalformedPatterns) {
    for (const char* text :
         {"", "app.test", "http://app.test", "gopher://app.test/*", "http:///x", "http://a*.test/",
          "http://*.*/", "http://app.test:99999/", "http://app.test:x/", "file://host/x", "://app.test/"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(MatchPattern::parse(text).ok());
    }
}

TEST(MatchPatternTest, GlobNeverBacktracksExponentially) {
    std::string text(20000, 'a');
    EXPECT_FALSE(Fenwix::globMatches("*a*a*a*a*a*a*a*a*b", text));
    EXPECT_TRUE(Fenwix::globMatches("*a*a*a*a*a", text));
}

TEST(ManifestTest, ReadsWhatTheRuntimeUses) {
    auto extension = WebExtension::parse(R"({
        "manifest_version": 3, "name": "Demo", "version": "2.0", "version_name": "2.0 beta",
        "permissions": ["storage", "tabs", "https://ignored.example/*"],
        "host_permissions": ["*://*.test/*", "not a pattern", "https://api.example/*"],
        "optional_host_permissions": ["https://optional.example/*"],
        "background": {"service_worker": "sw.js", "type": "module"},
        "action": {"default_title": "Do it", "default_popup": "popup.html", "default_icon": {"16": "a.png", "48": "b.png", "x": "c.png"}},
        "options_ui": {"page": "settings.html"}, "options_page": "old.html",
        "content_scripts": [
            {"matches": ["*://*.test/*", "https://api.example/*"], "js": ["c.js"], "run_at": "document_start"},
            {"matches": ["https://css.example/*"], "css": ["c.css"], "all_frames": true},
            {"matches": [], "js": ["never.js"]},
            {"matches": ["https://nojs.example/*"]}
        ]})");
    ASSERT_TRUE(extension.ok()) << extension.error().message;
    EXPECT_EQ(extension->manifestVersion(), 3);
    EXPECT_EQ(extension->displayName(), "Demo");
    EXPECT_EQ(extension->displayVersion(), "2.0 beta");
    // Version 3 host patterns belong in host_permissions: in "permissions" they are an unknown permission.
    EXPECT_EQ(extension->requestedPermissions(),
              (std::set<std::string>{"storage", "tabs", "https://ignored.example/*"}));
    // Requested patterns: host_permissions, then content-script matches; repeats and invalid texts left out.
    EXPECT_EQ(strings(extension->allRequestedMatchPatterns()),
              (std::vector<std::string>{"*://*.test/*", "https://api.example/*", "https://css.example/*"}));
    ASSERT_TRUE(extension->background());
    EXPECT_EQ(extension->background()->serviceWorker, "sw.js");
    EXPECT_TRUE(extension->background()->isModule);
    ASSERT_TRUE(extension->action());
    EXPECT_EQ(extension->action()->title, "Do it");
    EXPECT_EQ(extension->action()->popup, "popup.html");
    EXPECT_EQ(extension->action()->icons, (std::map<int, std::string>{{16, "a.png"}, {48, "b.png"}}));
    EXPECT_EQ(extension->optionsPage(), "settings.html");
    ASSERT_EQ(extension->contentScripts().size(), 2u);
    EXPECT_EQ(extension->contentScripts()[0].runAt, "document_start");
    EXPECT_EQ(extension->contentScripts()[1].runAt, "document_idle");
    EXPECT_TRUE(extension->contentScripts()[1].allFrames);
}

TEST(ManifestTest, VersionTwoAndMissingMembers) {
    struct Case {
        const char* manifest;
        std::optional<std::string> name;
        std::optional<std::string> version;
        std::vector<std::string> patterns;
        bool hasAction;
        std::optional<std::string> options;
    };
    const Case cases[] = {
        {R"({"manifest_version": 2, "permissions": ["<all_urls>", "tabs"], "browser_action": {}})",
         std::nullopt,
         std::nullopt,
         {"<all_urls>"},
         true,
         std::nullopt},
        {R"({"manifest_version": 2, "page_action": {"default_title": "P"}, "options_page": "o.html"})",
         std::nullopt,
         std::nullopt,
         {},
         true,
         "o.html"},
        // A version 3 manifest has no browser_action.
        {R"({"manifest_version": 3, "name": "", "version": "1", "browser_action": {}})",
         std::nullopt,
         "1",
         {},
         false,
         std::nullopt},
        {R"({"manifest_version": 3, "name": 7, "version": ["x"], "action": "no", "background": []})",
         std::nullopt,
         std::nullopt,
         {},
         false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        auto extension = WebExtension::parse(c.manifest);
        ASSERT_TRUE(extension.ok()) << extension.error().message;
        EXPECT_EQ(extension->displayName(), c.name);
        EXPECT_EQ(extension->displayVersion(), c.version);
        EXPECT_EQ(strings(extension->allRequestedMatchPatterns()), c.patterns);
        EXPECT_EQ(extension->action().has_value(), c.hasAction);
        EXPECT_EQ(extension->optionsPage(), c.options);
        EXPECT_FALSE(extension->background());
    }
}

TEST(ManifestTest, ClearTextsForManifestsThatCannotBeRead) {
    TestSupport::TempDir dir;
    std::filesystem::create_directories(dir / "missing");
    std::filesystem::create_directories(dir / "unreadable" / "manifest.json");
    std::filesystem::create_directories(dir / "invalid");
    std::ofstream(dir / "invalid" / "manifest.json") << "{ not json";
    std::filesystem::create_directories(dir / "array");
    std::ofstream(dir / "array" / "manifest.json") << "[1, 2]";
    std::filesystem::create_directories(dir / "version");
    std::ofstream(dir / "version" / "manifest.json") << R"({"manifest_version": 4, "name": "x"})";
    std::filesystem::create_directories(dir / "bom");
    std::ofstream(dir / "bom" / "manifest.json") << "\xEF\xBB\xBF{\"manifest_version\": 3}";
    struct Case {
        const char* folder;
        std::optional<WebExtensionError> error;
    };
    const Case cases[] = {
        {"missing", WebExtensionError::ManifestMissing},
        {"unreadable", WebExtensionError::ManifestUnreadable},
        {"invalid", WebExtensionError::ManifestInvalid},
        {"array", WebExtensionError::ManifestInvalid},
        {"version", WebExtensionError::ManifestVersion},
        {"bom", std::nullopt},
        {"no-such-folder", WebExtensionError::ManifestMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        auto extension = WebExtension::load(dir / c.folder);
        if (!c.error) {
            EXPECT_TRUE(extension.ok());
            continue;
        }
        ASSERT_FALSE(extension.ok());
        EXPECT_EQ(extension.error().message, Fenwix::errorMessage(*c.error));
    }
}

void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// "__MSG_name__" in the name, short name, description and action title come
// from the person's languages, best first, then from the default locale; a
// message no catalog gives, and catalogs that are missing or malformed, leave
// the text as it is and never fail the load.
TEST(ManifestTest, MessagesSpeakThePersonsLanguageElseTheDefaultLocale) {
    TestSupport::TempDir dir;
    writeText(dir / "manifest.json", R"({"manifest_version": 3, "name": "__MSG_extName__",
        "short_name": "__MSG_short__", "description": "Says __MSG_greeting__ to __MSG_nobody__.",
        "default_locale": "en", "action": {"default_title": "__MSG_ACTIONTITLE__"}})");
    writeText(dir / "_locales/en/messages.json", R"({"extName": {"message": "English Name"},
        "short": {"message": "Eng"}, "greeting": {"message": "hello"}, "actionTitle": {"message": "Open"}})");
    writeText(dir / "_locales/de/messages.json",
              "\xEF\xBB\xBF"
              R"({"EXTNAME": {"message": "Deutscher Name"}, "greeting": {"message": "hallo"}})");
    writeText(dir / "_locales/pt_BR/messages.json", R"({"extName": {"message": "Nome"},
        "actionTitle": {"message": "Abrir $When$ $$5", "placeholders": {"when": {"content": "agora$1"}}}})");
    writeText(dir / "_locales/fr/messages.json", "{ pas du JSON");
    writeText(dir / "_locales/it/messages.json", R"(["not", "an", "object"])");
    writeText(dir / "secret/messages.json", R"({"extName": {"message": "Outside"}})");
    struct Case {
        std::vector<std::string> languages;
        const char* name;
        const char* shortName;
        const char* title;
        const char* greeting;
    };
    const Case cases[] = {
        {{}, "English Name", "Eng", "Open", "hello"},
        {{"de_AT", "de"}, "Deutscher Name", "Eng", "Open", "hallo"},
        {{"pt_BR", "pt"}, "Nome", "Eng", "Abrir agora $5", "hello"},
        {{"fr", "it", "de"}, "Deutscher Name", "Eng", "Open", "hallo"},
        {{"xx"}, "English Name", "Eng", "Open", "hello"},
        {{"../secret", "..", "/tmp"}, "English Name", "Eng", "Open", "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + (c.languages.empty() ? "" : c.languages.front()));
        auto extension = WebExtension::load(dir.path(), c.languages);
        ASSERT_TRUE(extension.ok());
        EXPECT_EQ(extension->displayName(), std::optional<std::string>(c.name));
        EXPECT_EQ(extension->displayShortName(), std::optional<std::string>(c.shortName));
        EXPECT_EQ(extension->action()->title, std::optional<std::string>(c.title));
        EXPECT_EQ(extension->description(),
                  std::optional<std::string>(std::string("Says ") + c.greeting + " to __MSG_nobody__."));
    }

    // Without usable catalogs the texts stay raw and the extension loads.
    struct Bare {
        const char* name;
        const char* manifest;
    };
    const Bare bare[] = {
        {"no _locales", R"({"manifest_version": 3, "name": "__MSG_extName__", "default_locale": "en"})"},
        {"malformed default",
         R"({"manifest_version": 3, "name": "__MSG_extName__", "default_locale": "fr"})"},
        {"default outside",
         R"({"manifest_version": 3, "name": "__MSG_extName__", "default_locale": "../secret"})"},
        {"no default", R"({"manifest_version": 3, "name": "__MSG_extName__"})"},
    };
    for (const auto& b : bare) {
        SCOPED_TRACE(b.name);
        TestSupport::TempDir other;
        writeText(other / "manifest.json", b.manifest);
        writeText(other / "_locales/fr/messages.json", "{ pas du JSON");
        writeText(other / "secret/messages.json", R"({"extName": {"message": "Outside"}})");
        auto extension = WebExtension::load(other.path(), {});
        ASSERT_TRUE(extension.ok());
        EXPECT_EQ(extension->displayName(), std::optional<std::string>("__MSG_extName__"));
        EXPECT_EQ(extension->displayShortName(), std::optional<std::string>("__MSG_extName__"));
    }
}

// The peak of this process's resident memory, in bytes.
size_t peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return size_t(std::stoull(line.substr(6))) * 1024;
    return 0;
}

// A catalog of a few megabytes can name gigabytes: a message that repeats a
// placeholder of a megabyte, a manifest text that repeats a message. What
// the load builds stays within a bound (a text longer than it is cut there,
// at the start of a character), it never throws, and the load succeeds.
TEST(ManifestTest, MessagesThatWouldGrowPastTheBoundAreCut) {
    const size_t bound = WebExtension::MaxLocalizedBytes;
    const std::string megabyte(1024 * 1024, 'x');
    auto repeated = [](const std::string& part, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; ++i)
            out += part;
        return out;
    };
    struct Case {
        const char* name;
        std::string catalog;
        std::string manifestName;
        std::string expected; // the name, else only the bound is checked
    };
    const Case cases[] = {
        // 1 MB placeholder a thousand times: a gigabyte before.
        {"a megabyte placeholder a thousand times",
         R"({"a": {"message": ")" + repeated("$p$", 1000) + R"(", "placeholders": {"p": {"content": ")" +
             megabyte + R"("}}}})",
         "__MSG_a__", std::string(bound, 'x')},
        // 1.9 MB: three hundred thousand times, which no memory holds.
        {"a catalog of 1.9 MB",
         R"({"a": {"message": ")" + repeated("$p$", 300000) + R"(", "placeholders": {"p": {"content": ")" +
             megabyte + R"("}}}})",
         "Name: __MSG_a__", "Name: " + std::string(bound - 6, 'x')},
        // The manifest repeats a message of a kilobyte.
        {"a message named many times", R"({"b": {"message": ")" + std::string(1024, 'y') + R"("}})",
         repeated("__MSG_b__", 5000), std::string(bound, 'y')},
        // Cut through a character: the text ends before it.
        {"cut through a character",
         R"({"a": {"message": "a$p$", "placeholders": {"p": {"content": ")" + repeated("é", bound) +
             R"("}}}})",
         "__MSG_a__", "a" + repeated("é", bound / 2 - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        Platform::Json::Value manifest = {{"manifest_version", 3},
                                          {"name", c.manifestName},
                                          {"description", c.manifestName},
                                          {"default_locale", "en"}};
        writeText(dir / "manifest.json", manifest.dump());
        writeText(dir / "_locales/en/messages.json", c.catalog);
        const size_t before = peakResidentBytes();
        auto extension = WebExtension::load(dir.path(), {});
        const size_t rise = peakResidentBytes() - before;
        ASSERT_TRUE(extension.ok()) << extension.error().message;
        EXPECT_EQ(extension->displayName(), std::optional<std::string>(c.expected));
        EXPECT_EQ(extension->description(), extension->displayName());
        // The catalog's text and its parse, not what it names.
        EXPECT_LT(rise, 64u * 1024 * 1024);
    }
}

// A catalog that is there but cannot be read fails that extension's load
// with the reason, as a manifest that cannot be read does.
TEST(ManifestTest, ACatalogThatCannotBeReadFailsTheLoad) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const fs::path& catalog)> make;
        const char* error;
    };
    const Case cases[] = {
        {"larger than a catalog may be",
         [](const fs::path& catalog) {
             writeText(catalog, R"({"extName": {"message": "Big"}})");
             fs::resize_file(catalog, WebExtension::MaxCatalogBytes + 1);
         },
         "The extension's _locales/de/messages.json couldn't be read: it is larger than 4 MB."},
        {"a folder", [](const fs::path& catalog) { fs::create_directories(catalog); },
         "The extension's _locales/de/messages.json couldn't be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        writeText(dir / "manifest.json",
                  R"({"manifest_version": 3, "name": "__MSG_extName__", "default_locale": "en"})");
        writeText(dir / "_locales/en/messages.json", R"({"extName": {"message": "English"}})");
        c.make(dir / "_locales/de/messages.json");
        auto extension = WebExtension::load(dir.path(), {"de"});
        ASSERT_FALSE(extension.ok());
        EXPECT_EQ(extension.error().message, c.error);
        EXPECT_TRUE(Platform::errorIs(extension.error(), WebExtensionError::MessagesUnreadable));
        // Texts that name no message read no catalog.
        writeText(dir / "manifest.json",
                  R"({"manifest_version": 3, "name": "Plain", "default_locale": "en"})");
        EXPECT_TRUE(WebExtension::load(dir.path(), {"de"}).ok());
    }
}

TEST(ManifestTest, ThePersonsLanguagesComeFromGLib) {
    const char* old = g_getenv("LANGUAGE");
    std::string saved = old ? old : "";
    g_setenv("LANGUAGE", "de_AT.UTF-8@euro:pt_BR:C", TRUE);
    auto languages = WebExtension::userLanguages();
    if (old)
        g_setenv("LANGUAGE", saved.c_str(), TRUE);
    else
        g_unsetenv("LANGUAGE");
    EXPECT_EQ(languages, (std::vector<std::string>{"de_AT", "de", "pt_BR", "pt"}));
}

} // namespace
