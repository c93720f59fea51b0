// The link previews' og:image against loopback origins (app.test and cdn.test,
// both reached through the test server acting as the page's proxy) in a real
// page, and the search panel around it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>
#include <libsoup/soup.h>

#include <atomic>
#include <mutex>

#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Search/LinkPreviews.h"
#include "FenwixBrowserKit/Search/SearchPanel.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"
#include "Support/TestError.h"
#include "Support/WindowPicture.h"

namespace Fenwix {
namespace {

using namespace std::chrono_literals;
using TestSupport::HttpRequest;
using TestSupport::HttpResponse;
using TestSupport::runUntil;

std::string smallPNG() {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 382, 200);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

uint32_t crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string bigEndian(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A PNG whose header claims `side` × `side` pixels, with no pixels after it.
std::string pngHeaderClaiming(uint32_t side) {
    std::string ihdr = "IHDR" + bigEndian(side) + bigEndian(side) + std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + bigEndian(13) + ihdr + bigEndian(crc32(ihdr));
}

bool fromWebKit(const HttpRequest& request) {
    return request.header("User-Agent").value_or("").find("AppleWebKit") != std::string::npos;
}

HttpResponse png(std::string body) {
    return {200, {{"Content-Type", "image/png"}}, std::move(body)};
}

class LinkPreviewsTest : public PageTests::PageTest {
  protected:
    LinkPreviewsTest() {
        server.addHttpRoute("app.test/", [](const HttpRequest&) {
            return HttpResponse{200,
                                {{"Content-Type", "text/html"}, {"Set-Cookie", "login=yes; Path=/"}},
                                "<!doctype html><title>App</title><p>app"};
        });
        // Only the logged-in page may read it.
        server.addHttpRoute("app.test/private.png", [this](const HttpRequest& request) {
            record(request);
            if (request.header("Cookie").value_or("").find("login=yes") == std::string::npos)
                return HttpResponse{403, {}, "no"};
            return png(PNG);
        });
        // Another origin without CORS: the page may not read it.
        server.addHttpRoute("cdn.test/open.png", [this](const HttpRequest& request) {
            record(request);
            return png(PNG);
        });
        server.addHttpRoute("cdn.test/204.png", [this](const HttpRequest& request) {
            record(request);
            return HttpResponse{204, {}, ""};
        });
        server.addHttpRoute("cdn.test/206.png", [this](const HttpRequest& request) {
            record(request);
            return HttpResponse{
                206, {{"Content-Type", "image/png"}, {"Content-Range", "bytes 0-9/100"}}, PNG.substr(0, 10)};
        });
        server.addHttpRoute("app.test/huge.png", [this](const HttpRequest& request) {
            record(request);
            return png(std::string(25 * 1024 * 1024, 'x'));
        });
        server.addHttpRoute("cdn.test/notimage.png", [this](const HttpRequest& request) {
            record(request);
            return png("these bytes are no image at all");
        });
        server.addHttpRoute("cdn.test/giant.png", [this](const HttpRequest& request) {
            record(request);
            return png(pngHeaderClaiming(20000));
        });
        makePage();
        store->setProxy(ProxyConfiguration{server.url(""), {}, {}});
        EXPECT_TRUE(loadAndWait("http://app.test/"));
    }

    void record(const HttpRequest& request) {
        std::lock_guard lock(mutex);
        requests.push_back({request.host + request.path, fromWebKit(request)});
    }
    int count(const std::string& what, bool direct) {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const auto& r : requests)
            n += r.first == what && r.second == !direct;
        return n;
    }

    SearchReport reportWithImage(std::optional<std::string> image, std::string twitterCard = "") {
        SearchReport report;
        report.url = "http://app.test/";
        report.preview.title = "App home";
        report.preview.description = "The app's home page.";
        report.preview.image = std::move(image);
        report.preview.siteName = "App";
        report.preview.url = "http://app.test/";
        report.preview.twitterCard = std::move(twitterCard);
        report.socialTags = {{"og:title", "App home"}};
        return report;
    }

    const std::string PNG = smallPNG();
    TestSupport::LoopbackServer server;
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> requests; // what, from the page
};

TEST_F(LinkPreviewsTest, ImageLoadsThroughThePageOrDirectly) {
    struct Case {
        const char* image;
        bool loaded;
        bool showsImage;
        int direct; // direct GETs of that image seen by the server
        std::optional<std::string_view> notice;
    } cases[] = {
        {"http://app.test/private.png", true, true, 0, std::nullopt},
        {"http://cdn.test/open.png", true, true, 1, std::nullopt},
        {"http://cdn.test/204.png", false, false, 1, imageFailedNotice},
        {"http://cdn.test/206.png", false, false, 1, imageFailedNotice},
        {"http://app.test/huge.png", false, false, 1, imageFailedNotice},
        {"http://cdn.test/notimage.png", true, false, 1, std::nullopt},
        {"http://cdn.test/giant.png", true, false, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        auto* previews = Gtk::make_managed<LinkPreviews>(reportWithImage(c.image), page());
        ASSERT_TRUE(runUntil([&] { return !previews->image().loading(); }, 30s, "image run"));
        EXPECT_EQ(previews->image().image().has_value(), c.loaded);
        EXPECT_EQ(previews->image().failed(), !c.loaded);
        EXPECT_EQ(previews->showsImage(), c.showsImage);
        EXPECT_EQ(previews->noticeText(), c.notice ? std::optional<std::string>(*c.notice) : std::nullopt);
        std::string what = std::string(c.image).substr(7);
        EXPECT_EQ(count(what, true), c.direct);
        // The logged-in image must come through the page, with its cookie.
        if (c.direct == 0) {
            EXPECT_EQ(count(what, false), 1);
        }
        delete previews; // managed, never parented
    }
}

TEST_F(LinkPreviewsTest, WithoutAnImageTheNoticeShowsAtOnceAndNothingIsAsked) {
    auto* previews = Gtk::make_managed<LinkPreviews>(reportWithImage(std::nullopt), page());
    EXPECT_EQ(previews->noticeText(), std::string(noImageNotice));
    EXPECT_FALSE(previews->image().loading());
    TestSupport::runPending();
    EXPECT_TRUE(requests.empty());
    delete previews;
}

TEST_F(LinkPreviewsTest, ABadDataURLFromThePageFailsWithoutADirectGet) {
    auto sources = pageImageSources(page());
    int direct = 0;
    auto realDirect = sources.direct;
    sources.inPage = [](std::string) -> Platform::Task<std::optional<std::string>> {
        co_return std::string("data:image/png;base64,not base64!");
    };
    sources.direct = [&, realDirect](std::string url) {
        ++direct;
        return realDirect(std::move(url));
    };
    auto* previews = Gtk::make_managed<LinkPreviews>(reportWithImage("http://cdn.test/open.png"),
                                                     std::nullopt, std::move(sources));
    ASSERT_TRUE(runUntil([&] { return !previews->image().loading(); }, 30s, "image run"));
    EXPECT_TRUE(previews->image().failed());
    EXPECT_EQ(direct, 0);
    EXPECT_EQ(count("cdn.test/open.png", true), 0);
    delete previews;
}

TEST_F(LinkPreviewsTest, TheDirectGetGoesThroughTheStoresProxyOnly) {
    // Without the proxy, cdn.test names no host at all: the GET fails.
    auto direct = TestSupport::syncWait(fetchPreviewImage("http://cdn.test/open.png", std::nullopt), 30s);
    EXPECT_FALSE(direct.has_value());
    auto proxied = TestSupport::syncWait(
        fetchPreviewImage("http://cdn.test/open.png", ProxyConfiguration{server.url(""), {}, {}}), 30s);
    ASSERT_TRUE(proxied.has_value());
    EXPECT_EQ(proxied->size(), PNG.size());
    EXPECT_EQ(count("cdn.test/open.png", true), 1);
}

TEST_F(LinkPreviewsTest, XCardNoteAndSlackDescription) {
    struct Case {
        const char* card;
        std::string description;
        bool large;
        bool note;
    } cases[] = {
        {"summary_large_image", "d", true, false},
        {"summary", "d", false, false},
        {"", "", false, true},
        {"Summary_Large_Image", "d", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        auto report = reportWithImage(std::nullopt, c.card);
        report.preview.description = c.description;
        Gtk::Window window;
        auto* previews = Gtk::make_managed<LinkPreviews>(report, page());
        window.set_child(*previews);
        EXPECT_EQ(previews->xCard().large, c.large);
        auto find = [&](const char* name) {
            std::vector<GtkWidget*> stack{GTK_WIDGET(previews->gobj())};
            while (!stack.empty()) {
                GtkWidget* w = stack.back();
                stack.pop_back();
                if (g_strcmp0(gtk_widget_get_name(w), name) == 0)
                    return true;
                for (GtkWidget* child = gtk_widget_get_first_child(w); child;
                     child = gtk_widget_get_next_sibling(child))
                    stack.push_back(child);
            }
            return false;
        };
        EXPECT_EQ(find("x-card-note"), c.note);
        EXPECT_EQ(find("slack-description"), !c.description.empty());
    }
}

TEST_F(LinkPreviewsTest, ShowingThePreviewsAgainFetchesTheImageAgain) {
    auto report = reportWithImage("http://cdn.test/open.png", "");
    Gtk::Window window;
    window.set_default_size(460, 560);
    auto* panel = Gtk::make_managed<SearchPanel>(
        page(), [report]() -> Platform::Task<Platform::Result<SearchReport>> { co_return report; });
    window.set_child(*panel);
    window.present();
    ASSERT_TRUE(runUntil([&] { return panel->model().report().has_value(); }, 20s, "report"));

    panel->sectionButton(SearchSection::previews).set_active(true);
    ASSERT_NE(panel->linkPreviews(), nullptr);
    ASSERT_TRUE(runUntil([&] { return count("cdn.test/open.png", true) == 1; }, 30s, "first fetch"));
    ASSERT_TRUE(runUntil([&] { return panel->linkPreviews()->showsImage(); }, 30s, "image shown"));
    TestSupport::saveWindowPicture(GTK_WIDGET(window.gobj()), "link-previews.png");

    panel->sectionButton(SearchSection::search).set_active(true);
    EXPECT_EQ(panel->linkPreviews(), nullptr);
    panel->sectionButton(SearchSection::previews).set_active(true);
    ASSERT_TRUE(runUntil([&] { return count("cdn.test/open.png", true) == 2; }, 30s, "second fetch"));
    EXPECT_EQ(panel->model().runs(), 1);
    window.unset_child();
}

// An agent moves the page on while the panel shows its report: the panel
// waits for the new document, says so, and then reports on it, not on the
// document that was still there when the address changed.
TEST_F(LinkPreviewsTest, TheReportAfterANavigationDescribesTheNewDocument) {
    server.serve("app.test/first",
                 "<!doctype html><html lang=\"en\"><title>First page</title><meta name=\"description\" "
                 "content=\"The first.\"><h1>First</h1>",
                 "text/html");
    // The second page answers when the test lets it.
    SoupServerMessage* held = nullptr;
    server.addSoupRoute("app.test/second", [&](SoupServerMessage* message) {
        held = message;
        g_object_ref(message);
        soup_server_message_pause(message);
    });
    ASSERT_TRUE(loadAndWait("http://app.test/first"));
    Gtk::Window window;
    window.set_default_size(460, 560);
    auto* panel = Gtk::make_managed<SearchPanel>(page());
    window.set_child(*panel);
    window.present();
    ASSERT_TRUE(runUntil([&] { return panel->model().report().has_value(); }, 20s, "the first report"));
    EXPECT_EQ(panel->model().report()->url, "http://app.test/first");

    Trellik::JSONValue::Object params{{"url", Trellik::JSONValue("http://app.test/second")}};
    Platform::spawn([](WebKitPage* page, Trellik::JSONValue::Object params) -> Platform::Task<void> {
        (void)co_await page->execute("navigate", std::move(params));
    }(&page(), std::move(params)));
    ASSERT_TRUE(runUntil([&] { return held != nullptr; }, 20s, "the second page asked for"));
    ASSERT_TRUE(runUntil([&] { return !panel->model().report().has_value(); }, 20s, "the old report gone"));
    // Whatever the panel reads meanwhile is the old document's.
    TestSupport::runFor(300ms);
    EXPECT_FALSE(panel->model().report().has_value());
    EXPECT_TRUE(panel->model().waitingForPage());
    TestSupport::saveWindowPicture(GTK_WIDGET(window.gobj()), "search-waiting.png");

    const std::string second = "<!doctype html><html lang=\"de\"><title>Zweite Seite</title><h1>Zweite</h1>";
    soup_server_message_set_status(held, 200, nullptr);
    soup_message_headers_replace(soup_server_message_get_response_headers(held), "Content-Type", "text/html");
    soup_server_message_set_response(held, "text/html", SOUP_MEMORY_COPY, second.data(), second.size());
    soup_server_message_unpause(held);
    g_object_unref(held);
    ASSERT_TRUE(runUntil([&] { return panel->model().report().has_value(); }, 20s, "the new report"));
    EXPECT_EQ(panel->model().report()->url, "http://app.test/second");
    EXPECT_FALSE(panel->model().waitingForPage());
    window.unset_child();
}

} // namespace
} // namespace Fenwix
