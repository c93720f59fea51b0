#include "FenwixBrowserKit/Page/WebKitDownloads.h"

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <fstream>
#include <sstream>

#include "FenwixBrowserKit/Page/DownloadDesktop.h"
#include "FenwixBrowserKit/Page/DownloadListFile.h"
#include "Platform/Files.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/TempDir.h"
#include "Support/WebViewFixture.h"

namespace Fenwix {
namespace {

namespace fs = std::filesystem;
using Item = DownloadCenter::Item;
using TestSupport::runUntil;
using namespace std::chrono_literals;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class WebKitDownloadsTest : public testing::Test {
  protected:
    WebKitDownloadsTest() : m_outerFolder(DownloadCenter::downloadsFolderOverride()) {
        web.createView();
        DownloadCenter::downloadsFolderOverride() = folder;
        server.serve("/files/report.txt", "hello report", "text/plain");
        // Half of the body at once; the rest only when the test releases it.
        server.addSoupRoute("/slow.bin", [](SoupServerMessage* message) {
            soup_server_message_set_status(message, 200, nullptr);
            auto* headers = soup_server_message_get_response_headers(message);
            soup_message_headers_set_content_type(headers, "application/octet-stream", nullptr);
            soup_message_headers_set_content_length(headers, 2000);
            soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                                     std::string(1000, 'a').data(), 1000);
        });
    }
    ~WebKitDownloadsTest() override {
        downloads.reset();
        DownloadCenter::downloadsFolderOverride() = m_outerFolder;
    }

    const Item* waitForItem(const std::function<bool(const Item&)>& condition, const std::string& what) {
        const Item* found = nullptr;
        runUntil(
            [&] {
                for (const auto& item : center.items()) {
                    if (condition(item)) {
                        found = &item;
                        return true;
                    }
                }
                return false;
            },
            20s, what);
        return found;
    }

    std::vector<Item> itemsOnDisk() {
        auto text = Platform::Files::read(listFile);
        if (!text)
            return {};
        auto items = DownloadListFile::decode(*text);
        return items.ok() ? items.value() : std::vector<Item>{};
    }

    TestSupport::WebViewFixture web;
    TestSupport::TempDir dir;
    fs::path folder = dir / "Downloads";
    fs::path listFile = dir / "Downloads.json";
    std::vector<fs::path> announced;
    DownloadCenter center{listFile, Platform::Clock::system(),
                          DownloadCenter::Desktop{
                              nullptr, nullptr, [this](const fs::path& file) { announced.push_back(file); }}};
    std::unique_ptr<WebKitDownloads> downloads = std::make_unique<WebKitDownloads>(center);
    TestSupport::LoopbackServer server;

  private:
    std::optional<fs::path> m_outerFolder;
};

TEST_F(WebKitDownloadsTest, DownloadIsNamedFollowedAndAnnounced) {
    fs::create_directories(folder);
    std::ofstream(folder / "report.txt") << "older";
    downloads->watch(web.session(), false);
    std::string source = server.url("/files/report.txt");
    Platform::adoptGRef(webkit_web_view_download_uri(web.view(), source.c_str()));

    const Item* item = waitForItem([](const Item& i) { return !i.isDownloading(); }, "the download to end");
    ASSERT_TRUE(item);
    ASSERT_EQ(center.items().size(), 1u);
    EXPECT_EQ(item->state, Item::State(Item::Finished{}));
    EXPECT_EQ(item->name, "report 2.txt");
    EXPECT_EQ(item->file, folder / "report 2.txt");
    EXPECT_EQ(item->source, source);
    EXPECT_EQ(item->size, 12);
    EXPECT_EQ(item->progress, 1.0);
    EXPECT_EQ(item->isPrivate, std::nullopt);
    EXPECT_EQ(contents(folder / "report 2.txt"), "hello report");
    EXPECT_EQ(contents(folder / "report.txt"), "older");
    EXPECT_EQ(announced, std::vector<fs::path>{folder / "report 2.txt"});
    auto onDisk = itemsOnDisk();
    ASSERT_EQ(onDisk.size(), 1u);
    EXPECT_EQ(onDisk[0].id, item->id);
    EXPECT_EQ(onDisk[0].file, item->file);
    EXPECT_EQ(onDisk[0].state, item->state);
    EXPECT_EQ(onDisk[0].size, item->size);
}

TEST_F(WebKitDownloadsTest, RunningDownloadShowsProgressAndCancels) {
    downloads->watch(web.session(), false);
    auto download =
        Platform::adoptGRef(webkit_web_view_download_uri(web.view(), server.url("/slow.bin").c_str()));
    bool webKitFailed = false;
    Platform::SignalHandler failed{download.get(),
                                   g_signal_connect(download.get(), "failed",
                                                    G_CALLBACK(+[](WebKitDownload*, GError*, gpointer flag) {
                                                        *static_cast<bool*>(flag) = true;
                                                    }),
                                                    &webKitFailed)};
    const Item* item =
        waitForItem([](const Item& i) { return i.progress >= 0.5; }, "the first half to arrive");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isDownloading());
    EXPECT_EQ(item->size, 2000);
    EXPECT_NEAR(item->progress, 0.5, 0.01);
    EXPECT_EQ(item->file, folder / "slow.bin");
    EXPECT_TRUE(center.isDownloading());

    center.cancel(item->id);
    EXPECT_EQ(center.items().front().state, Item::State(Item::Cancelled{}));
    ASSERT_TRUE(runUntil([&] { return webKitFailed; }, 20s, "WebKit to report the cancelled download"));
    EXPECT_EQ(center.items().front().state, Item::State(Item::Cancelled{}));
    EXPECT_TRUE(announced.empty());
}

TEST_F(WebKitDownloadsTest, PrivateDownloadStaysPrivateWhenRetried) {
    downloads->watch(web.session(), true);
    std::string source = server.url("/files/report.txt");
    Platform::adoptGRef(webkit_web_view_download_uri(web.view(), source.c_str()));
    const Item* first = waitForItem([](const Item& i) { return !i.isDownloading(); }, "the download to end");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->isPrivate, true);
    std::string firstID = first->id;

    // Retried from a page whose session is not private: the download stays private.
    WebKitDownloads plain(center);
    plain.retry(*first, web.view());
    const Item* retried = waitForItem([&](const Item& i) { return i.id != firstID && !i.isDownloading(); },
                                      "the retried download to end");
    ASSERT_TRUE(retried);
    ASSERT_EQ(center.items().size(), 1u);
    EXPECT_EQ(retried->isPrivate, true);
    EXPECT_EQ(retried->state, Item::State(Item::Finished{}));
    EXPECT_TRUE(announced.empty());
    EXPECT_TRUE(itemsOnDisk().empty());
}

TEST(DownloadDesktop, FinishedDownloadIsAnnouncedOnTheSessionBus) {
    GError* error = nullptr;
    auto bus = Platform::adoptGRef(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    ASSERT_TRUE(bus) << (error ? error->message : "");
    std::vector<std::pair<std::string, std::string>> received;
    guint subscription = g_dbus_connection_signal_subscribe(
        bus.get(), nullptr, DownloadDesktop::Interface, DownloadDesktop::SignalName,
        DownloadDesktop::ObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
           gpointer data) {
            const char* name = nullptr;
            const char* path = nullptr;
            g_variant_get(parameters, "(&s&s)", &name, &path);
            static_cast<std::vector<std::pair<std::string, std::string>>*>(data)->emplace_back(name, path);
        },
        &received, nullptr);
    DownloadDesktop::announceFinished("/home/ann/Downloads/a 2.zip");
    EXPECT_TRUE(runUntil([&] { return !received.empty(); }, 10s, "the announcement"));
    g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, "com.apple.DownloadFileFinished");
    EXPECT_EQ(received[0].second, "/home/ann/Downloads/a 2.zip");
}

} // namespace
} // namespace Fenwix
