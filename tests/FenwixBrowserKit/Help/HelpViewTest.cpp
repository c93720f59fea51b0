// The help view over a help folder of the test's own: the sidebar and its
// filter, the history, links, the empty state; and pictures of the shipped help.

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <fstream>

#include "FenwixBrowserKit/Help/HelpView.h"
#include "FenwixBrowserKit/Help/MarkdownView.h"
#include "Platform/Clock.h"
#include "Support/MainLoop.h"
#include "Support/ResidentMemory.h"
#include "Support/TempDir.h"
#include "Support/WidgetTree.h"
#include "Support/WindowPicture.h"

extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

namespace {

using namespace Fenwix;

using TestSupport::click;
using namespace std::chrono_literals;
using TestSupport::runUntil;

void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

using TestSupport::find;

class HelpViews : public testing::Test {
  protected:
    void SetUp() override {
        adw_init();
        write(folder / "manifest.json",
              R"({"sections":[{"title":"Start","pages":[{"slug":"p","title":"Pages","desc":"The first"},)"
              R"({"slug":"a","title":"Alpha"},{"slug":"b","title":"Beta","desc":null}]},)"
              R"({"title":"Empty","pages":[]},{"title":"More","pages":[{"slug":"c","title":"Gamma"},)"
              R"({"slug":"d","title":"Delta"}]}]})");
        write(folder / "p.md",
              "# Start\n\nSee [Beta](/docs/b#part), [top](#top), [web](https://example.test/) "
              "and [none](/docs/zzz).");
        write(folder / "a.md", "alpha text");
        write(folder / "b.md", "only here: xylophone");
        library.emplace(folder.path());
    }
    void TearDown() override {
        window.unset_child();
        window.close();
    }
    HelpView& show(HelpLibrary& lib) {
        auto* view = Gtk::make_managed<HelpView>(
            lib, [this](const std::string& url) { opened.push_back(url); }, clock);
        window.set_child(*view);
        window.set_default_size(940, 640);
        window.present();
        TestSupport::runPending();
        return *view;
    }
    void chooseRow(HelpView& view, const std::string& title) {
        auto rows = view.sidebarRows();
        auto found = std::find(rows.begin(), rows.end(), title);
        ASSERT_NE(found, rows.end()) << title;
        view.sidebar().select_row(*view.sidebar().get_row_at_index(static_cast<int>(found - rows.begin())));
    }
    std::string shownTitle(HelpView& view) {
        if (!view.pageContent())
            return {};
        return find<Gtk::Label>(*view.pageContent()).at(0)->get_text();
    }
    void search(HelpView& view, const std::string& text) { view.searchEntry().set_text(text); }

    TestSupport::TempDir folder;
    std::optional<HelpLibrary> library;
    Platform::ManualClock clock;
    Gtk::Window window;
    std::vector<std::string> opened;
};

TEST_F(HelpViews, StartsOnTheFirstPageWithNoHistory) {
    HelpView& view = show(*library);
    EXPECT_EQ(view.selection(), "p");
    EXPECT_EQ(view.sidebarSelection(), "p") << view.sidebar().get_selected_row();
    EXPECT_EQ(shownTitle(view), "Pages");
    EXPECT_FALSE(view.backButton().get_sensitive());
    EXPECT_FALSE(view.forwardButton().get_sensitive());
    EXPECT_EQ(view.backButton().get_tooltip_text(), "Back");
    EXPECT_EQ(view.forwardButton().get_tooltip_text(), "Forward");
    EXPECT_EQ(view.sidebarRows(), (std::vector<std::string>{"# Start", "Pages", "Alpha", "Beta", "# Empty",
                                                            "# More", "Gamma", "Delta"}));
    EXPECT_EQ(view.split().get_position(), 224);
    EXPECT_EQ(view.searchEntry().property_placeholder_text().get_value(), "Search help");
    EXPECT_EQ(view.emptyState(), nullptr);
    // Title, description, divider, document.
    auto labels = find<Gtk::Label>(*view.pageContent());
    EXPECT_TRUE(labels.at(0)->has_css_class("help-title"));
    EXPECT_EQ(labels.at(1)->get_text(), "The first");
    EXPECT_TRUE(labels.at(1)->has_css_class("help-desc"));
    ASSERT_NE(view.document(), nullptr);
}

TEST_F(HelpViews, TheHistoryFollowsTheSidebarAndTheButtons) {
    HelpView& view = show(*library);
    chooseRow(view, "Alpha");
    chooseRow(view, "Beta");
    chooseRow(view, "Gamma");
    EXPECT_EQ(view.history().entries(), (std::vector<std::string>{"p", "a", "b", "c"}));
    click(view.backButton());
    click(view.backButton());
    EXPECT_EQ(view.selection(), "a");
    EXPECT_EQ(view.sidebarSelection(), "a");
    EXPECT_EQ(shownTitle(view), "Alpha");
    EXPECT_TRUE(view.forwardButton().get_sensitive());
    chooseRow(view, "Alpha");
    EXPECT_EQ(view.history().entries().size(), 4u) << "choosing the shown page adds nothing";
    chooseRow(view, "Delta");
    EXPECT_EQ(view.history().entries(), (std::vector<std::string>{"p", "a", "d"}));
    EXPECT_FALSE(view.forwardButton().get_sensitive());
    EXPECT_TRUE(view.backButton().get_sensitive());
    EXPECT_EQ(shownTitle(view), "Delta");
    EXPECT_TRUE(view.document() && !view.document()->get_first_child()) << "a missing page has an empty body";
}

TEST_F(HelpViews, TheFilterListsMatchesAndKeepsTheSelection) {
    HelpView& view = show(*library);
    chooseRow(view, "Alpha");
    search(view, "  ALP ");
    EXPECT_EQ(view.sidebarRows(), (std::vector<std::string>{"# Start", "Alpha"}));
    search(view, "xylophone");
    EXPECT_EQ(view.sidebarRows(), (std::vector<std::string>{"# Start", "Beta"}))
        << "a match in the text only";
    search(view, "nothing like it");
    EXPECT_TRUE(view.sidebarRows().empty());
    EXPECT_EQ(view.selection(), "a") << "filtering never changes the selection";
    EXPECT_EQ(shownTitle(view), "Alpha");
    search(view, "   ");
    EXPECT_EQ(view.sidebarRows().size(), 8u) << "spaces only list every section, the empty one too";
    EXPECT_EQ(view.sidebarSelection(), "a");
}

TEST_F(HelpViews, LinksOpenPagesOrGoToTheSystem) {
    HelpView& view = show(*library);
    auto labels = find<Gtk::Label>(*view.document());
    ASSERT_EQ(labels.size(), 2u);
    Gtk::Label& paragraph = *labels[1];
    auto activate = [&](const char* url) {
        gboolean handled = false;
        g_signal_emit_by_name(paragraph.gobj(), "activate-link", url, &handled);
        EXPECT_TRUE(handled) << url;
    };
    activate("#top");
    activate("https://example.test/");
    activate("/docs/zzz");
    TestSupport::runPending();
    // A page that does not exist is nothing the system could open.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.test/"}));
    EXPECT_EQ(view.selection(), "p");
    EXPECT_EQ(view.history().entries().size(), 1u);

    activate("/docs/b#part");
    ASSERT_TRUE(runUntil([&] { return view.selection() == std::optional<std::string>("b"); }, 5s, "page b"));
    EXPECT_EQ(view.history().entries(), (std::vector<std::string>{"p", "b"}));
    EXPECT_EQ(shownTitle(view), "Beta");
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(view.handleLink("/docs/b"));
    TestSupport::runPending();
    EXPECT_EQ(view.history().entries().size(), 2u) << "a link to the shown page adds nothing";
}

// Links of a page clicked through the X server, as a person clicks them:
// only the web address reaches the system's handler.
TEST_F(HelpViews, AClickedScriptOrFileLinkIsNotOpened) {
    TestSupport::TempDir other;
    write(other / "manifest.json",
          R"({"sections":[{"title":"Start","pages":[{"slug":"x","title":"Links"}]}]})");
    write(other / "x.md", "[Run the script now](javascript:alert(document.domain))\n\n"
                          "[Run it in capitals](JavaScript:alert(1))\n\n"
                          "<javascript:alert(2)>\n\n"
                          "[Open the password file](file:///etc/passwd)\n\n"
                          "[Open the web page](https://example.test/)\n");
    HelpLibrary links(other.path());
    HelpView& view = show(links);
    ASSERT_TRUE(
        runUntil([&] { return view.document() && view.document()->get_width() > 0; }, 5s, "the page"));
    auto labels = find<Gtk::Label>(*view.document());
    ASSERT_EQ(labels.size(), 5u);
    for (Gtk::Label* label : labels) {
        SCOPED_TRACE(label->get_text().raw());
        const std::string markup = label->get_label().raw();
        EXPECT_EQ(markup.find("href=\"javascript"), std::string::npos);
        EXPECT_EQ(markup.find("href=\"JavaScript"), std::string::npos);
        EXPECT_EQ(markup.find("href=\"file"), std::string::npos);
    }

    const auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window.gobj())));
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + std::to_string(xid) + " 2>/dev/null").c_str()), 0);
    double dx = 0, dy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window.gobj()), &dx, &dy);
    // Each label's text starts at its left edge: a point 20 pixels in is on it.
    for (Gtk::Label* label : labels) {
        SCOPED_TRACE(label->get_text().raw());
        graphene_point_t in{20, static_cast<float>(label->get_height()) / 2};
        graphene_point_t out{};
        ASSERT_TRUE(
            gtk_widget_compute_point(GTK_WIDGET(label->gobj()), GTK_WIDGET(window.gobj()), &in, &out));
        const std::string click = "xdotool mousemove --sync --window " + std::to_string(xid) + " " +
                                  std::to_string(int(out.x + dx)) + " " + std::to_string(int(out.y + dy)) +
                                  " click 1";
        ASSERT_EQ(std::system(click.c_str()), 0);
        TestSupport::runPending();
    }
    // The clicks arrive in order: once the last one has opened its page, the
    // ones before it have been handled.
    ASSERT_TRUE(runUntil([&] { return !opened.empty(); }, 10s, "the web page opened"));
    TestSupport::runPending();
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.test/"}));
    EXPECT_EQ(view.selection(), "x");
}

TEST_F(HelpViews, AnEmptyLibraryShowsTheEmptyState) {
    TestSupport::TempDir nothing;
    HelpLibrary empty(nothing.path());
    HelpView& view = show(empty);
    EXPECT_FALSE(view.selection());
    EXPECT_TRUE(view.sidebarRows().empty());
    ASSERT_NE(view.emptyState(), nullptr);
    EXPECT_STREQ(adw_status_page_get_title(ADW_STATUS_PAGE(view.emptyState())), "Select a topic");
    EXPECT_STREQ(adw_status_page_get_description(ADW_STATUS_PAGE(view.emptyState())),
                 "Choose a page from the sidebar.");
    EXPECT_FALSE(view.backButton().get_sensitive());
    EXPECT_FALSE(view.forwardButton().get_sensitive());
    TestSupport::saveWindowPicture(GTK_WIDGET(window.gobj()), "help-empty.png");
}

// Pages far longer than any help page open as promptly as a short one and
// cost next to nothing: a 60 MB file is not read, and its page says so; a
// page of the largest size read is drawn as far as a page is drawn, and
// says that the rest is left out. Either would otherwise take gigabytes.
TEST_F(HelpViews, LongPagesOpenWithinAMemoryBound) {
    // The shipped help's text, over and over, as a long page would read.
    std::string shipped;
    for (const auto& entry : std::filesystem::directory_iterator(HelpLibrary::defaultFolder())) {
        if (entry.path().extension() == ".md") {
            std::ifstream in(entry.path(), std::ios::binary);
            shipped += std::string(std::istreambuf_iterator<char>(in), {}) + "\n\n";
        }
    }
    ASSERT_FALSE(shipped.empty());
    const auto longText = [&](size_t size) {
        std::string text;
        text.reserve(size);
        while (text.size() + shipped.size() <= size)
            text += shipped;
        return text;
    };
    TestSupport::TempDir big;
    write(big / "manifest.json",
          R"({"sections":[{"title":"Long","pages":[{"slug":"huge","title":"Huge","desc":"Sixty megabytes"},)"
          R"({"slug":"long","title":"Long"}]}]})");
    write(big / "huge.md", longText(60 * 1024 * 1024));
    write(big / "long.md", longText(HelpLibrary::MaxPageBytes));
    HelpLibrary library(big.path());

    // A window with a short page first, so that what GTK sets up once is not counted.
    show(*this->library);
    const size_t before = TestSupport::residentBytes();
    TestSupport::resetPeakResidentBytes();
    HelpView& view = show(library);
    ASSERT_EQ(view.selection(), "huge");
    auto labels = find<Gtk::Label>(*view.pageContent());
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(
        labels.back()->get_text(),
        "This page is too large to show: its file holds 62.9 MB, and a help page may hold at most 1.0 MB.");
    EXPECT_EQ(view.document()->get_first_child(), nullptr);
    TestSupport::saveWindowPicture(GTK_WIDGET(window.gobj()), "help-too-large.png");

    view.select(std::string("long"));
    TestSupport::runPending();
    ASSERT_NE(view.document(), nullptr);
    EXPECT_TRUE(view.document()->isCut());
    labels = find<Gtk::Label>(*view.document());
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.back()->get_text(), MarkdownView::CutNotice);
    auto adjustment = view.pageScroller().get_vadjustment();
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    TestSupport::saveWindowPicture(GTK_WIDGET(window.gobj()), "help-cut-short.png");
    const size_t peak = TestSupport::peakResidentBytes();
    EXPECT_LT(peak, before + (64 << 20))
        << "before " << (before >> 20) << " MB, peak " << (peak >> 20) << " MB";
}

TEST_F(HelpViews, PicturesOfTheShippedHelp) {
    HelpLibrary shipped(HelpLibrary::defaultFolder());
    HelpView& view = show(shipped);
    view.select(std::string("ssh-macs"));
    ASSERT_NE(view.document(), nullptr);
    // The page that shows every kind of box: a list, code, a table and three asides.
    EXPECT_EQ(find<AsideBlock>(*view.document()).size(), 3u);
    EXPECT_EQ(find<TableBlock>(*view.document()).size(), 1u);
    EXPECT_FALSE(find<CodeBlock>(*view.document()).empty());
    TestSupport::saveWindowPicture(GTK_WIDGET(window.gobj()), "help-ssh-macs.png");
    // Its asides and table further down.
    auto adjustment = view.pageScroller().get_vadjustment();
    runUntil([&] { return adjustment->get_upper() > adjustment->get_page_size(); }, 5s,
             "the page's full height");
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    TestSupport::saveWindowPicture(GTK_WIDGET(window.gobj()), "help-ssh-macs-end.png");
    for (const char* slug : {"getting-started", "keyboard-shortcuts"}) {
        SCOPED_TRACE(slug);
        view.select(std::string(slug));
        ASSERT_NE(view.document(), nullptr);
        EXPECT_NE(view.document()->get_first_child(), nullptr);
        TestSupport::saveWindowPicture(GTK_WIDGET(window.gobj()), std::string("help-") + slug + ".png");
    }
}

} // namespace
