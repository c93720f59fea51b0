// The server pane's section views on a real page in a window of their own:
// the log's fetches with a link that answers when the test says, the vitals
// from the page's own agent client, the blocking against a loopback server
// that counts what reaches it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "FenwixBrowserKit/Links/FenwixCLIFailure.h"
#include "FenwixBrowserKit/Pane/BlockingView.h"
#include "FenwixBrowserKit/Pane/FenwixPane.h"
#include "FenwixBrowserKit/Pane/ServerLogView.h"
#include "FenwixBrowserKit/Pane/VitalsReport.h"
#include "FenwixBrowserKit/Pane/VitalsView.h"
#include "Platform/Json.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"
#include "Support/WidgetTree.h"
#include "Support/WindowPicture.h"

namespace PageTests {
namespace {

using namespace std::chrono_literals;
using Fenwix::BlockingView;
using Fenwix::FenwixPane;
using Fenwix::ServerLogView;
using Fenwix::VitalsView;
using TestSupport::HttpRequest;
using TestSupport::HttpResponse;
using TestSupport::runUntil;

using TestSupport::click;

// Counts every request by path; the server answers on a thread of its own.
class HitCounter {
  public:
    // Answers the path's count with this request.
    int add(const HttpRequest& request) {
        std::lock_guard lock(m_mutex);
        return ++m_hits[request.path];
    }
    int operator[](const std::string& path) {
        std::lock_guard lock(m_mutex);
        return m_hits[path];
    }

  private:
    std::mutex m_mutex;
    std::map<std::string, int> m_hits;
};

class ServerPaneViewsTest : public PageTest {
  protected:
    ServerPaneViewsTest() {
        makePage();
        // Whatever the page asks of a made-up host (its icon) stays on loopback.
        proxy.addHttpRoute("/*", [](const HttpRequest&) { return HttpResponse{404, {}, ""}; });
        store->setProxy(Fenwix::ProxyConfiguration{proxy.url(""), {"127.0.0.1"}, {}});
    }
    ~ServerPaneViewsTest() override { paneWindow.reset(); }

    void showAt(const std::string& base) {
        webkit_web_view_load_html(page().webView(), "<html><body>x</body></html>", base.c_str());
        ASSERT_TRUE(runUntil([&] { return page().url() == base && !page().isLoading(); }, 10s,
                             "the page at " + base));
    }
    template <typename View, typename... Arguments> View& show(int width, Arguments&&... arguments) {
        paneWindow = std::make_unique<Gtk::Window>();
        paneWindow->set_default_size(width, 560);
        auto* view = Gtk::make_managed<View>(page(), std::forward<Arguments>(arguments)...);
        paneWindow->set_child(*view);
        paneWindow->present();
        return *view;
    }
    void picture(int width, const std::string& name) {
        paneWindow->set_default_size(width, 560);
        TestSupport::saveWindowPicture(GTK_WIDGET(paneWindow->gobj()), name);
    }

    // Whether the pane's window drew a frame after everything queued so far.
    bool waitForDrawn() {
        GdkFrameClock* frameClock = gtk_widget_get_frame_clock(GTK_WIDGET(paneWindow->gobj()));
        if (!frameClock)
            return false;
        bool painted = false;
        gulong handler = g_signal_connect_swapped(frameClock, "after-paint",
                                                  G_CALLBACK(+[](bool* flag) { *flag = true; }), &painted);
        gtk_widget_queue_draw(GTK_WIDGET(paneWindow->gobj()));
        bool done = runUntil([&] { return painted; }, 10s, "a frame");
        g_signal_handler_disconnect(frameClock, handler);
        TestSupport::runPending();
        return done;
    }

    TestSupport::LoopbackServer proxy;
    std::unique_ptr<Gtk::Window> paneWindow;
};

TEST_F(ServerPaneViewsTest, AFetchForAnAddressLeftOrAViewGoneWritesNothing) {
    showAt("http://shop.test/");
    link.holdLogs = true;
    link.makeLog = [](const std::optional<std::string>& site) {
        return Fenwix::AccessLog{site, {"first of " + site.value_or("-"), "last of " + site.value_or("-")}};
    };
    auto& view = show<ServerLogView>(FenwixPane::IdealWidth);
    ASSERT_EQ(link.heldLogs.size(), 1u);
    EXPECT_EQ(std::get<1>(link.logRequests.back()), "shop");
    EXPECT_EQ(std::get<2>(link.logRequests.back()), 300);
    EXPECT_EQ(view.titleLabel().get_text(), "Access log");

    showAt("http://a.b.test/");
    ASSERT_TRUE(runUntil([&] { return link.heldLogs.size() == 2; }, 10s, "the new address's fetch"));
    EXPECT_EQ(std::get<1>(link.logRequests.back()), "a.b");
    // The old address's answer comes first, and is dropped.
    link.heldLogs[0].resolve(true);
    TestSupport::runPending();
    EXPECT_EQ(view.answersShown(), 0);
    EXPECT_TRUE(view.rows().empty());
    link.heldLogs[1].resolve(true);
    ASSERT_TRUE(runUntil([&] { return view.answersShown() == 1; }, 10s, "the new address's answer"));
    EXPECT_EQ(view.rows(), (std::vector<std::string>{"last of a.b", "first of a.b"}));
    EXPECT_EQ(view.titleLabel().get_text(), "a.b's access log");

    // Refresh twice: each writes when it ends, so the one that ends last decides.
    click(view.refreshButton());
    click(view.refreshButton());
    ASSERT_EQ(link.heldLogs.size(), 4u);
    link.heldLogs[3].resolve(true);
    ASSERT_TRUE(runUntil([&] { return view.answersShown() == 2; }, 10s, "the second Refresh"));
    link.logError = Platform::errorOf(Fenwix::FenwixCLI::Failure::Failed, "This Mac's Fenwix is busy.");
    link.heldLogs[2].resolve(true);
    ASSERT_TRUE(runUntil([&] { return view.answersShown() == 3; }, 10s, "the first Refresh"));
    EXPECT_EQ(view.messageLabel().get_text(), "This Mac's Fenwix is busy.");
    EXPECT_TRUE(view.rows().empty());
    EXPECT_EQ(view.titleLabel().get_text(), "a.b's access log");

    // A view that goes leaves its fetch nothing to write to.
    click(view.refreshButton());
    ASSERT_EQ(link.heldLogs.size(), 5u);
    paneWindow.reset();
    link.heldLogs[4].resolve(true);
    TestSupport::runPending();
}

// An answer whose lines are all new gives the rows on screen their new texts
// in the row widgets they already have; a shorter answer and the filter
// shorten the list, a longer one lengthens it.
TEST_F(ServerPaneViewsTest, ANewAnswerKeepsTheRowWidgetsOnScreen) {
    showAt("http://shop.test/");
    int generation = 0;
    size_t length = 40;
    link.makeLog = [&](const std::optional<std::string>& site) {
        std::vector<std::string> lines;
        for (size_t i = 0; i < length; ++i)
            lines.push_back("GET /" + std::to_string(generation) + "/" + std::to_string(i));
        return Fenwix::AccessLog{site, lines};
    };
    auto& view = show<ServerLogView>(FenwixPane::IdealWidth);
    ASSERT_TRUE(runUntil([&] { return view.answersShown() == 1; }, 10s, "the first answer"));
    // The labels the list shows now, by their text.
    auto shownLabels = [&] {
        std::map<std::string, Gtk::Label*> labels;
        for (auto* label : TestSupport::find<Gtk::Label>(view.list()))
            if (label->get_mapped())
                labels[label->get_text().raw()] = label;
        return labels;
    };
    ASSERT_TRUE(runUntil([&] { return shownLabels().contains("GET /0/39"); }, 10s, "the rows drawn"));
    const auto before = shownLabels();

    ++generation;
    click(view.refreshButton());
    ASSERT_TRUE(runUntil([&] { return view.answersShown() == 2; }, 10s, "the second answer"));
    EXPECT_EQ(view.rows().front(), "GET /1/39");
    EXPECT_EQ(view.rows().size(), 40u);
    ASSERT_TRUE(runUntil([&] { return shownLabels().contains("GET /1/39"); }, 10s, "the new rows drawn"));
    const auto after = shownLabels();
    EXPECT_EQ(before.at("GET /0/39"), after.at("GET /1/39")) << "the top row's widget was made anew";
    EXPECT_EQ(before.at("GET /0/30"), after.at("GET /1/30"));
    for (const auto& [text, label] : after)
        EXPECT_TRUE(text.starts_with("GET /1/")) << text;

    length = 3;
    ++generation;
    click(view.refreshButton());
    ASSERT_TRUE(runUntil([&] { return view.answersShown() == 3; }, 10s, "a shorter answer"));
    EXPECT_EQ(view.rows(), (std::vector<std::string>{"GET /2/2", "GET /2/1", "GET /2/0"}));
    view.filterField().set_text("/1");
    EXPECT_EQ(view.rows(), (std::vector<std::string>{"GET /2/1"}));
    view.filterField().set_text("");
    length = 5;
    click(view.refreshButton());
    ASSERT_TRUE(runUntil([&] { return view.answersShown() == 4; }, 10s, "a longer answer"));
    EXPECT_EQ(view.rows(),
              (std::vector<std::string>{"GET /2/4", "GET /2/3", "GET /2/2", "GET /2/1", "GET /2/0"}));
}

// Lines many times wider than the pane: the list still scrolls sideways as far
// as the widest line reaches, and a row shows its whole line wherever the view
// is scrolled to (across, and down to rows the list had kept out of sight), and
// holds all of it while it has the focus, to select and copy.
TEST_F(ServerPaneViewsTest, LongLinesShowWholeWhereverTheViewScrolls) {
    showAt("http://shop.test/");
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) {
        std::string line = "GET /api/items/" + std::to_string(i) + " HTTP/1.1 200 ";
        line.resize(190 + i % 7, '.');
        lines.push_back(line + " end of " + std::to_string(i));
    }
    // Not plain ASCII, and a tab: characters of other widths.
    lines[298] = "GET /caf\u00e9/\u65e5\u672c " + std::string(180, '-') + " end of 298";
    lines[297] = "GET /tab\t" + std::string(180, '-') + " end of 297";
    link.makeLog = [&](const std::optional<std::string>& site) { return Fenwix::AccessLog{site, lines}; };
    auto& view = show<ServerLogView>(FenwixPane::IdealWidth);
    ASSERT_TRUE(runUntil([&] { return view.answersShown() == 1; }, 10s, "the answer"));
    EXPECT_EQ(view.rows().front(), lines[299]);
    // The label showing the row of `line`, found by what it holds of it.
    auto labelOf = [&](const std::string& line) -> Gtk::Label* {
        for (auto* label : TestSupport::find<Gtk::Label>(view.list())) {
            const std::string text = label->get_text().raw();
            if (text.size() > 20 && line.starts_with(text))
                return label;
        }
        return nullptr;
    };
    auto drawn = [&] { return waitForDrawn(); };
    ASSERT_TRUE(drawn());
    auto* top = labelOf(lines[299]);
    ASSERT_TRUE(top);
    for (int i : {298, 297}) {
        auto* label = labelOf(lines[i]);
        ASSERT_TRUE(label) << i;
        EXPECT_EQ(label->get_text().raw(), lines[i]);
    }

    // As wide as the whole line, whatever the label lays out of it.
    int minimum = 0, natural = 0, ignored = 0;
    top->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
    Gtk::Label whole(lines[299]);
    for (const char* style : {"monospace", "caption"})
        whole.add_css_class(style);
    whole.set_margin_start(8);
    whole.set_margin_end(8);
    view.append(whole);
    int wholeMinimum = 0, wholeNatural = 0;
    whole.measure(Gtk::Orientation::HORIZONTAL, -1, wholeMinimum, wholeNatural, ignored, ignored);
    view.remove(whole);
    EXPECT_EQ(natural, wholeNatural);
    EXPECT_EQ(minimum, wholeMinimum);
    auto across = view.list().get_hadjustment();
    EXPECT_GE(across->get_upper(), wholeNatural);

    TestSupport::saveWindowPicture(GTK_WIDGET(paneWindow->gobj()), "server-pane-log-long-lines.png");

    // Scrolled sideways to the end, the rows hold their ends.
    across->set_value(across->get_upper() - across->get_page_size());
    ASSERT_TRUE(drawn());
    EXPECT_EQ(top->get_text().raw(), lines[299]);
    TestSupport::saveWindowPicture(GTK_WIDGET(paneWindow->gobj()), "server-pane-log-long-lines-end.png");
    across->set_value(0);

    // The bottom rows, out of sight at first.
    auto down = view.list().get_vadjustment();
    down->set_value(down->get_upper() - down->get_page_size());
    ASSERT_TRUE(runUntil([&] { return labelOf(lines[0]) && labelOf(lines[1]); }, 10s, "the bottom rows"));
    ASSERT_TRUE(drawn());
    across->set_value(across->get_upper() - across->get_page_size());
    ASSERT_TRUE(drawn());
    EXPECT_EQ(labelOf(lines[0])->get_text().raw(), lines[0]);
    EXPECT_EQ(labelOf(lines[1])->get_text().raw(), lines[1]);
    across->set_value(0);
    down->set_value(0);
    ASSERT_TRUE(drawn());

    // The focus, to select and copy: the whole line.
    top = labelOf(lines[299]);
    ASSERT_TRUE(top);
    ASSERT_TRUE(top->grab_focus());
    EXPECT_EQ(top->get_text().raw(), lines[299]);
    top->select_region(0, -1);
    int start = 0, end = 0;
    ASSERT_TRUE(top->get_selection_bounds(start, end));
    EXPECT_EQ(top->get_text().raw().substr(start, end - start), lines[299]);
}

TEST_F(ServerPaneViewsTest, ThePaneOpensOnTheLogAndAPageOffTheDevSitesSaysSo) {
    struct Case {
        const char* what;
        std::string address;
    };
    const Case cases[] = {{"another domain", "http://example.com/"}, {"no host", "about:blank"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        showAt(c.address);
        auto requests = link.logRequests.size();
        auto& pane = show<FenwixPane>(FenwixPane::IdealWidth, clock);
        EXPECT_EQ(pane.section(), Fenwix::PaneSection::Server);
        EXPECT_TRUE(pane.sectionButton(Fenwix::PaneSection::Server).get_active());
        ASSERT_TRUE(pane.serverLogView());
        auto& view = *pane.serverLogView();
        ASSERT_TRUE(runUntil([&] { return view.answersShown() == 1; }, 10s, "the answer"));
        EXPECT_EQ(link.logRequests.size(), requests) << "the companion is not asked";
        EXPECT_EQ(view.messageLabel().get_text(), "Open a .test site to see its server log.");
        EXPECT_TRUE(view.messageLabel().get_visible());
        EXPECT_EQ(view.titleLabel().get_text(), "Access log");
        EXPECT_TRUE(view.rows().empty());
    }
}

TEST_F(ServerPaneViewsTest, VitalsLoadASecondAfterShowingAndAtOnceOnRefresh) {
    TestSupport::LoopbackServer server;
    server.serve("/page", "<title>Vitals</title><h1>Measured</h1><p>" + std::string(2000, 'x') + "</p>",
                 "text/html");
    ASSERT_TRUE(loadAndWait(server.url("/page")));
    auto& view = show<VitalsView>(FenwixPane::IdealWidth, clock);
    TestSupport::runPending();
    EXPECT_EQ(clock.sleepers(), 1u) << "the wait is on the view's clock";
    TestSupport::advanceClock(clock, 999ms);
    EXPECT_EQ(view.loadsShown(), 0);
    EXPECT_TRUE(view.tiles().empty()) << "only the header before the first load";
    TestSupport::advanceClock(clock, 1ms);
    ASSERT_TRUE(runUntil([&] { return view.loadsShown() == 1; }, 20s, "the first load"));
    EXPECT_FALSE(view.error()) << *view.error();
    ASSERT_TRUE(view.report().member("url"));
    EXPECT_EQ(*view.report().member("url")->stringValue(), server.url("/page"));

    // The tiles draw what the page's client reported.
    auto layout = Fenwix::VitalsReport::layout(view.report());
    ASSERT_TRUE(layout.tiles);
    ASSERT_EQ(view.tiles().size(), layout.tiles->size());
    for (size_t i = 0; i < view.tiles().size(); ++i) {
        const auto& tile = (*layout.tiles)[i];
        SCOPED_TRACE(tile.label);
        const auto& widgets = view.tiles()[i];
        EXPECT_EQ(widgets.label->get_text().raw(), tile.label);
        EXPECT_EQ(widgets.value->get_text().raw(), tile.valueText);
        EXPECT_EQ(widgets.rating->get_text().raw(), tile.ratingText);
        EXPECT_EQ(widgets.box->get_tooltip_text().raw(), tile.title);
        char* wrong =
            gtk_test_accessible_check_property(GTK_ACCESSIBLE(widgets.box->gobj()),
                                               GTK_ACCESSIBLE_PROPERTY_LABEL, tile.accessibleLabel().c_str());
        EXPECT_FALSE(wrong) << wrong;
        g_free(wrong);
    }

    // The page has answered and painted, and nobody has touched it.
    const auto& ttfb = view.tiles()[4];
    EXPECT_EQ(ttfb.label->get_text(), "TTFB");
    EXPECT_TRUE(ttfb.value->get_text().raw().ends_with(" ms")) << ttfb.value->get_text();
    EXPECT_NE(ttfb.rating->get_text(), "not measured");
    EXPECT_EQ(view.tiles()[2].value->get_text(), "\u2014") << "no interaction, no INP";
    EXPECT_EQ(view.tiles()[2].rating->get_text(), "not measured");
    auto texts = view.sectionTexts();
    for (const char* line : {"Load", "DOMContentLoaded", "Resources"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << line;

    click(view.refreshButton());
    ASSERT_TRUE(runUntil([&] { return view.loadsShown() == 2; }, 20s, "Refresh's load")) << "no clock moved";

    // A load that fails shows its error over the last report; the next good one removes it.
    WebKitSettings* settings = webkit_web_view_get_settings(page().webView());
    webkit_settings_set_enable_javascript(settings, FALSE);
    auto before = view.report();
    click(view.refreshButton());
    ASSERT_TRUE(runUntil([&] { return view.loadsShown() == 3; }, 20s, "the failing load"));
    ASSERT_TRUE(view.error());
    EXPECT_TRUE(view.errorLabel().get_visible());
    EXPECT_EQ(view.errorLabel().get_text().raw(), *view.error());
    EXPECT_TRUE(view.errorLabel().has_css_class("error"));
    EXPECT_EQ(view.report(), before);
    EXPECT_EQ(view.tiles().size(), 5u) << "the old report stays";
    webkit_settings_set_enable_javascript(settings, TRUE);
    click(view.refreshButton());
    ASSERT_TRUE(runUntil([&] { return view.loadsShown() == 4; }, 20s, "the good load"));
    EXPECT_FALSE(view.error());
    EXPECT_FALSE(view.errorLabel().get_visible());
}

TEST_F(ServerPaneViewsTest, AnotherAddressEndsTheWaitAndLoadsAtOnce) {
    showAt("http://shop.test/");
    auto& view = show<VitalsView>(FenwixPane::IdealWidth, clock);
    TestSupport::runPending();
    showAt("http://shop.test/other");
    ASSERT_TRUE(runUntil([&] { return view.loadsShown() == 1; }, 20s, "the load of the ended wait"));
    EXPECT_EQ(clock.sleepers(), 1u) << "the new address waits its second";
    TestSupport::advanceClock(clock, 1000ms);
    ASSERT_TRUE(runUntil([&] { return view.loadsShown() == 2; }, 20s, "the new address's load"));
}

TEST_F(ServerPaneViewsTest, VitalsPicturesOfEveryRating) {
    showAt("http://shop.test/");
    auto& pane = show<FenwixPane>(FenwixPane::IdealWidth, clock);
    pane.sectionButton(Fenwix::PaneSection::Vitals).set_active(true);
    ASSERT_TRUE(pane.vitalsView());
    auto& view = *pane.vitalsView();
    view.show(Trellik::JSONValue::fromJson(Platform::Json::Value::parse(R"({
        "vitals": {"lcp": {"ms": 2100.7, "rating": "good"}, "cls": {"value": 0.25, "rating": "poor"},
                   "fcp": {"ms": 1900, "rating": "needs-improvement"}, "ttfb": {"ms": 95.2, "rating": "good"}},
        "timing": {"dns": 1, "connect": 2.5, "request": 40, "response": 8, "domInteractive": 300,
                   "domContentLoaded": 310, "load": 950},
        "resources": {"count": 12, "bytes": 345678, "byType": {"script": {"count": 5, "bytes": 200000},
                      "css": {"count": 2, "bytes": 10000}, "Img": {"count": 5, "bytes": 135678}}},
        "longTasks": {"count": 2.9, "ms": 120.5}})")));
    ASSERT_EQ(view.tiles().size(), 5u);
    struct Case {
        size_t tile;
        const char* ratingClass;
        bool dim;
    };
    const Case cases[] = {{0, "vital-good", false},
                          {1, "vital-poor", false},
                          {2, "vital-none", true},
                          {3, "vital-middle", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ratingClass);
        EXPECT_TRUE(view.tiles()[c.tile].box->has_css_class(c.ratingClass));
        EXPECT_EQ(view.tiles()[c.tile].value->has_css_class("dim-label"), c.dim);
    }
    EXPECT_EQ(view.tiles()[2].value->get_text(), "\u2014");
    auto texts = view.sectionTexts();
    for (const char* line : {"Load", "950 ms", "Resources", "Main thread", "2 long task(s), 120 ms blocked"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << line;
    picture(FenwixPane::IdealWidth, "server-pane-vitals-ideal.png");
    picture(FenwixPane::MinimumWidth, "server-pane-vitals-minimum.png");
}

TEST_F(ServerPaneViewsTest, BlockingAppliesTheFieldAndFollowsTheListInForce) {
    HitCounter hits;
    TestSupport::LoopbackServer server{TestSupport::LoopbackServerOptions{.ownThread = true}};
    server.addHttpRoute("/page", [](const HttpRequest&) {
        return HttpResponse{200,
                            {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}},
                            "<script src='/api/slow'></script><script src='/lib/site.analytics.js'></script>"
                            "<script src='/app.js'></script>"};
    });
    // The page's own last script sets the title, so the test knows when a load has run its scripts.
    for (const char* path : {"/api/slow", "/lib/site.analytics.js", "/app.js"}) {
        server.addHttpRoute(path, [&hits, path](const HttpRequest& request) {
            int count = hits.add(request);
            return HttpResponse{200,
                                {{"Content-Type", "text/javascript"}, {"Cache-Control", "no-store"}},
                                std::string(path) == "/app.js"
                                    ? "document.title = 'app " + std::to_string(count) + "';"
                                    : "0"};
        });
    }
    ASSERT_TRUE(loadAndWait(server.url("/page")));
    // Whether a fresh load fetches each of the two blockable scripts (1) or not (0).
    auto fetched = [&] {
        int slow = hits["/api/slow"], analytics = hits["/lib/site.analytics.js"];
        evaluateNow("document.title = 'reloading'");
        EXPECT_TRUE(runUntil([&] { return page().title() == "reloading"; }, 10s, "the old title"));
        page().reloadFromOrigin();
        EXPECT_TRUE(
            runUntil([&] { return page().title().starts_with("app "); }, 10s, "the page's own script"));
        return std::vector<int>{std::min(1, hits["/api/slow"] - slow),
                                std::min(1, hits["/lib/site.analytics.js"] - analytics)};
    };
    ASSERT_EQ(fetched(), (std::vector<int>{1, 1}));

    auto* view = &show<BlockingView>(FenwixPane::IdealWidth);
    EXPECT_EQ(view->field().get_text(), "");
    EXPECT_EQ(view->applyButton().get_label(), "Block");
    EXPECT_FALSE(view->unblockAllButton().get_visible());
    EXPECT_FALSE(view->countRow().get_visible());

    view->field().set_text(" /api/slow, ,, *.analytics.* ,");
    g_signal_emit_by_name(view->field().gobj(), "activate");
    ASSERT_TRUE(runUntil([&] { return view->appliesEnded() == 1; }, 20s, "the apply"));
    EXPECT_EQ(page().tools().blockedPatterns(), (std::vector<std::string>{"/api/slow", "*.analytics.*"}));
    EXPECT_EQ(view->applyButton().get_label(), "Update");
    EXPECT_TRUE(view->unblockAllButton().get_visible());
    EXPECT_TRUE(view->countRow().get_visible());
    EXPECT_EQ(view->countLabel().get_text(), "Blocking 2");
    EXPECT_EQ(fetched(), (std::vector<int>{0, 0})) << "the server never sees them";

    // Shown again, here in the pane, the field starts from the list in force.
    auto& pane = show<FenwixPane>(FenwixPane::IdealWidth, clock);
    pane.choose(Fenwix::PaneSection::Blocking);
    EXPECT_TRUE(pane.sectionButton(Fenwix::PaneSection::Blocking).get_active());
    view = pane.blockingView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->field().get_text(), "/api/slow, *.analytics.*");

    // A list the engine cannot compile (content filters take ASCII only).
    view->field().set_text("*/caf\u00e9*");
    click(view->applyButton());
    ASSERT_TRUE(runUntil([&] { return view->appliesEnded() == 1; }, 20s, "the failing apply"));
    ASSERT_TRUE(view->error());
    EXPECT_EQ(view->errorLabel().get_text(), "Invalid or unsupported regular expression.");
    EXPECT_TRUE(view->errorLabel().get_visible());
    EXPECT_EQ(page().tools().blockedPatterns(), (std::vector<std::string>{"/api/slow", "*.analytics.*"}));
    EXPECT_EQ(view->countLabel().get_text(), "Blocking 2");
    EXPECT_EQ(fetched(), (std::vector<int>{0, 0})) << "the old patterns stay in force";
    picture(FenwixPane::IdealWidth, "server-pane-blocking-ideal.png");
    picture(FenwixPane::MinimumWidth, "server-pane-blocking-minimum.png");

    view->field().set_text("/api/slow");
    click(view->applyButton());
    ASSERT_TRUE(runUntil([&] { return view->appliesEnded() == 2; }, 20s, "the good apply"));
    EXPECT_FALSE(view->error());
    EXPECT_FALSE(view->errorLabel().get_visible());
    EXPECT_EQ(view->countLabel().get_text(), "Blocking 1");
    EXPECT_EQ(fetched(), (std::vector<int>{0, 1}));

    click(view->unblockAllButton());
    ASSERT_TRUE(runUntil([&] { return view->appliesEnded() == 3; }, 20s, "Unblock All"));
    EXPECT_EQ(view->field().get_text(), "");
    EXPECT_TRUE(page().tools().blockedPatterns().empty());
    EXPECT_EQ(view->applyButton().get_label(), "Block");
    EXPECT_FALSE(view->unblockAllButton().get_visible());
    EXPECT_FALSE(view->countRow().get_visible());
    EXPECT_EQ(fetched(), (std::vector<int>{1, 1})) << "they get through again";

    // Two applies close together: the list shown is the one that blocks.
    view->field().set_text("/api/slow, *.analytics.*");
    view->apply();
    view->field().set_text("");
    view->apply();
    ASSERT_TRUE(runUntil([&] { return view->appliesEnded() == 5; }, 20s, "both applies"));
    EXPECT_TRUE(page().tools().blockedPatterns().empty());
    EXPECT_FALSE(view->countRow().get_visible());
    EXPECT_EQ(fetched(), (std::vector<int>{1, 1}));
}

} // namespace
} // namespace PageTests
