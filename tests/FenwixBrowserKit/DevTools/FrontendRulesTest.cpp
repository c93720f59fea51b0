#include "FenwixBrowserKit/DevTools/FrontendRules.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Support/TempDir.h"

namespace Rules = Fenwix::FrontendRules;

TEST(FrontendRules, MimeTypes) {
    struct Case {
        const char* file;
        const char* mime;
    } cases[] = {
        {"a.js", "text/javascript"},
        {"a.JS", "text/javascript"},
        {"a.mjs", "text/javascript"},
        {"chii_app.html", "text/html"},
        {"a.css", "text/css"},
        {"a.json", "application/json"},
        {"a.svg", "image/svg+xml"},
        {"a.wasm", "application/wasm"},
        {"a.avif", "image/avif"},
        {"a.png", "image/png"},
        {"a.zzqx", "application/octet-stream"},
        {"noextension", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(Rules::mimeType(c.file), c.mime);
    }
}

TEST(FrontendRules, WhereFramesMayGo) {
    struct Case {
        std::optional<std::string> url;
        bool mainFrame;
        bool subframe;
        bool external;
        bool frontendBlob = false;
    } cases[] = {
        {"fenwix-devtools://app/chii_app.html?ws=page", true, true, false},
        {"FENWIX-DEVTOOLS://other/x.js", true, true, false},
        {"about:blank", false, true, false},
        {"data:text/html,hi", false, true, false},
        {"https://example.com/", false, false, true},
        {"HTTP://example.com/", false, false, true},
        {"mailto:someone@example.com", false, false, false},
        {"file:///etc/passwd", false, false, false},
        {"javascript:alert(1)", false, false, false},
        {"no scheme", false, false, false},
        {std::nullopt, false, false, false},
        {"blob:fenwix-devtools://app/5d1c2a7e-3f9b-4c1e-9a55-0c2d9e1f7b21", false, false, false, true},
        {"BLOB:FENWIX-DEVTOOLS://app/x", false, false, false, true},
        {"blob:https://example.com/5d1c2a7e", false, false, false},
        {"blob:null/5d1c2a7e", false, false, false},
        {"blob:", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or("(none)"));
        EXPECT_EQ(Rules::staysInFrontend(c.url, true), c.mainFrame);
        EXPECT_EQ(Rules::staysInFrontend(c.url, false), c.subframe);
        EXPECT_EQ(Rules::opensExternally(c.url), c.external);
        EXPECT_EQ(Rules::isFrontendBlob(c.url), c.frontendBlob);
    }
}

TEST(FrontendRules, DownloadsGetSafeUniqueNamesInTheFolder) {
    TestSupport::TempDir downloads;
    auto touch = [&](const std::string& name) { std::ofstream(downloads / name) << "x"; };
    touch("report.json");
    touch("report 2.json");
    touch("DevTools download");
    touch("notes");
    std::filesystem::create_symlink("/nonexistent-target", downloads / "dangling.txt");

    struct Case {
        std::string suggested;
        const char* saved;
    } cases[] = {
        {"report.json", "report 3.json"},
        {"fresh.har", "fresh.har"},
        {"", "DevTools download 2"},
        {".", "DevTools download 2"},
        {"..", "DevTools download 2"},
        {"notes", "notes 2"},
        {"../../etc/passwd", "passwd"},
        {"dir/sub/../report.json", "report 3.json"},
        {"a\\b.txt", "b.txt"},
        {std::string("ev\0il\x01\x1f\x7f.txt", 12), "evil.txt"},
        {"x/..", "DevTools download 2"},
        {"dangling.txt", "dangling 2.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suggested);
        EXPECT_EQ(Rules::downloadDestination(downloads.path(), c.suggested), downloads / c.saved);
    }
}
