#include <gtest/gtest.h>

#include "FenwixBrowserKit/Links/FenwixCLIFailure.h"
#include "FenwixBrowserKit/Pane/PaneSection.h"
#include "FenwixBrowserKit/Pane/ServerLog.h"

namespace Fenwix {
namespace {

using Lines = std::vector<std::string>;

TEST(ServerLogTest, TheFilterKeepsContainingLinesIgnoringCaseLastFirst) {
    const Lines log = {
        "127.0.0.1 \"GET / HTTP/1.1\" 200 12",   "127.0.0.1 \"Get /a HTTP/1.1\" 404 3",
        "127.0.0.1 \"POST /form HTTP/1.1\" 200", "127.0.0.1 \"get /b HTTP/1.1\" 200 7",
        "127.0.0.1 \"HEAD /x404 HTTP/1.1\" 200", "127.0.0.1 \"GET / HTTP/1.1\" 200 12",
        "r\u00e9sum\u00e9 \u00c9T\u00c9",
    };
    struct Case {
        const char* what;
        const char* filter;
        Lines shown;
    };
    const Case cases[] = {
        {"an empty filter keeps all, last first",
         "",
         {log[6], log[5], log[4], log[3], log[2], log[1], log[0]}},
        {"GET, Get and get", "get", {log[5], log[3], log[1], log[0]}},
        {"the filter is not trimmed: a blank before 404 counts", " 404", {log[1]}},
        {"repeated lines are each kept", "GET / HTTP", {log[5], log[0]}},
        {"letters beyond ASCII ignore case", "\u00e9t\u00e9", {log[6]}},
        {"an ASCII filter in a line beyond ASCII", "sum\u00c9 \u00e9", {log[6]}},
        {"nothing matches", "DELETE", {}},
        {"a lone blank", " ", {log[6], log[5], log[4], log[3], log[2], log[1], log[0]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ServerLog::shownLines(log, c.filter), c.shown);
    }
}

TEST(ServerLogTest, AnswersAndFailuresSetTheLinesTitleAndMessage) {
    const auto failure =
        Platform::errorOf(FenwixCLI::Failure::Failed, "Open a .test site to see its server log.");
    struct Step {
        const char* what;
        Platform::Result<AccessLog> answer;
        Lines lines;
        const char* title;
        std::optional<std::string> message;
    };
    // The steps run in order on one log, as fetches do.
    Step steps[] = {
        {"a failure before any answer", failure, {}, "Access log", failure.message},
        {"the site's lines",
         AccessLog{"shop", {"A", "B", "C"}},
         {"A", "B", "C"},
         "shop's access log",
         std::nullopt},
        {"a failure keeps the site", failure, {}, "shop's access log", failure.message},
        {"no lines", AccessLog{"shop", {}}, {}, "shop's access log", "Nothing logged yet."},
        {"an answer without a site",
         AccessLog{std::nullopt, {"D", "D"}},
         {"D", "D"},
         "Access log",
         std::nullopt},
        {"a site with a dot", AccessLog{"a.b", {"E"}}, {"E"}, "a.b's access log", std::nullopt},
    };
    ServerLog log;
    EXPECT_EQ(log.title(), "Access log");
    EXPECT_FALSE(log.message());
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        log.take(step.answer);
        EXPECT_EQ(log.lines(), step.lines);
        EXPECT_EQ(log.title(), step.title);
        EXPECT_EQ(log.message(), step.message);
    }
}

TEST(PaneSectionTest, SectionsComeInPickerOrderAndAreNamedByTheirLabels) {
    std::vector<std::string_view> labels;
    for (auto section : AllPaneSections) {
        labels.push_back(paneSectionLabel(section));
        EXPECT_EQ(paneSectionNamed(paneSectionLabel(section)), section);
    }
    EXPECT_EQ(labels, (std::vector<std::string_view>{"Server Log", "Vitals", "Blocking"}));
    for (const char* other : {"", "server log", "Server Log ", "Vital"})
        EXPECT_FALSE(paneSectionNamed(other)) << other;
}

} // namespace
} // namespace Fenwix
