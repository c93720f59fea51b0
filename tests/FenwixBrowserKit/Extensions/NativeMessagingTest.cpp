#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <glib.h>

#include <algorithm>
#include <functional>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "FenwixBrowserKit/Extensions/ExtensionControllerDelegate.h"
#include "FenwixBrowserKit/Extensions/NativeMessaging.h"
#include "FenwixBrowserKit/Extensions/WebExtensionMessagePort.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "StoreFixture.h"
#include "Support/MainLoop.h"
#include "Support/TempDir.h"

using namespace ExtensionsTest;
using namespace std::chrono_literals;
using Fenwix::WebExtensions;
namespace NM = Fenwix::NativeMessaging;
namespace fs = std::filesystem;
using Json = Platform::Json::Value;

namespace {

const std::string StoreID = std::string(32, 'd');

std::string framed(std::string_view text) {
    auto length = static_cast<uint32_t>(text.size());
    return std::string(reinterpret_cast<const char*>(&length), 4) + std::string(text);
}

// A manifest for `name` in `folder` whose program runs the test host in `mode`.
void writeHost(const fs::path& folder, const std::string& name, const std::string& mode,
               const std::vector<std::string>& origins = {"chrome-extension://" + StoreID + "/"},
               const std::string& type = "stdio") {
    fs::create_directories(folder / "bin");
    fs::path script = folder / "bin" / (name + "-" + mode);
    writeFile(script, "#!/bin/sh\nexec '" FENWIX_NATIVE_HOST "' " + mode + " \"$@\"\n");
    chmod(script.c_str(), 0755);
    Json manifest = {
        {"name", name}, {"type", type}, {"path", "bin/" + name + "-" + mode}, {"allowed_origins", origins}};
    writeFile(folder / (name + ".json"), manifest.dump());
}

TEST(NativeMessagingTest, HostNamesFollowTheRule) {
    struct Case {
        const char* name;
        bool valid;
    };
    const Case cases[] = {
        {"com.example.host_2", true},
        {"a", true},
        {"Com.example", false},
        {"a..b", false},
        {".a", false},
        {"a.", false},
        {"a-b", false},
        {"", false},
        {"a b", false},
        {"é", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NM::isValidHostName(c.name), c.valid);
        if (!c.valid) {
            auto found = NM::host(c.name, StoreID, {});
            ASSERT_FALSE(found.ok());
            EXPECT_EQ(found.error(), NM::noHost(c.name));
        }
    }
    EXPECT_EQ(NM::noHost("").message, "No app on this Mac registered “” for Chrome extensions.");
    EXPECT_EQ(NM::notAllowed("a.b").message, "“a.b” doesn't accept this extension.");
}

TEST(NativeMessagingTest, SearchFoldersFollowXDGConfigHome) {
    TestSupport::PrivateXdgDirs xdg;
    fs::path config = g_getenv("XDG_CONFIG_HOME");
    EXPECT_EQ(NM::searchFolders(), (std::vector<fs::path>{
                                       config / "google-chrome/NativeMessagingHosts",
                                       config / "chromium/NativeMessagingHosts",
                                       config / "microsoft-edge/NativeMessagingHosts",
                                       config / "BraveSoftware/Brave-Browser/NativeMessagingHosts",
                                       config / "vivaldi/NativeMessagingHosts",
                                       "/etc/opt/chrome/native-messaging-hosts",
                                   }));
}

TEST(NativeMessagingTest, LookupTakesTheFirstManifestThatAdmitsTheExtension) {
    TestSupport::TempDir temp;
    fs::path first = temp / "first", later = temp / "later", none = temp / "none";
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string host;
        // The folder whose program wins, or the error.
        std::optional<fs::path> winner;
        std::optional<Platform::Error> error;
    };
    const Case cases[] = {
        {"first lacks the origin, a later one is good",
         [&] {
             writeHost(first, "a.host", "echo", {"chrome-extension://" + std::string(32, 'e') + "/"});
             writeHost(later, "a.host", "echo");
         },
         "a.host", later, std::nullopt},
        {"only a bad origin", [&] { writeHost(first, "b.host", "echo", {"chrome-extension://x/"}); },
         "b.host", std::nullopt, NM::notAllowed("b.host")},
        {"origins not all texts",
         [&] {
             writeFile(
                 first / "c.host.json",
                 R"({"name":"c.host","type":"stdio","path":"/bin/true","allowed_origins":["chrome-extension://)" +
                     StoreID + R"(/",1]})");
         },
         "c.host", std::nullopt, NM::notAllowed("c.host")},
        {"type STDIO",
         [&] { writeHost(first, "d.host", "echo", {"chrome-extension://" + StoreID + "/"}, "STDIO"); },
         "d.host", std::nullopt, NM::noHost("d.host")},
        {"not executable",
         [&] {
             writeHost(first, "e.host", "echo");
             chmod((first / "bin/e.host-echo").c_str(), 0644);
         },
         "e.host", std::nullopt, NM::notAllowed("e.host")},
        {"name differs inside",
         [&] {
             writeFile(first / "f.host.json",
                       R"({"name":"F.host","type":"stdio","path":"/bin/true","allowed_origins":[]})");
         },
         "f.host", std::nullopt, NM::noHost("f.host")},
        {"not an object", [&] { writeFile(first / "g.host.json", "[]"); }, "g.host", std::nullopt,
         NM::noHost("g.host")},
        {"nowhere", [] {}, "h.host", std::nullopt, NM::noHost("h.host")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        auto found = NM::host(c.host, StoreID, {none, first, later});
        if (c.winner) {
            ASSERT_TRUE(found.ok()) << found.error().message;
            EXPECT_EQ(found->name, c.host);
            // A relative path with a sub-folder resolves in the manifest's folder.
            EXPECT_EQ(found->path, *c.winner / "bin" / (c.host + "-echo"));
        } else {
            ASSERT_FALSE(found.ok());
            EXPECT_EQ(found.error(), *c.error);
        }
    }
}

TEST(NativeMessagingTest, FramesCarryANativeLengthAndAnyJSONValue) {
    for (const Json& value :
         {Json("hello"), Json(nullptr), Json(3), Json::array({1, 2}), Json({{"a", "é"}})}) {
        auto f = NM::frame(value);
        ASSERT_TRUE(f.ok());
        EXPECT_EQ(*f, framed(value.dump()));
    }
    EXPECT_FALSE(NM::frame(Json(std::string("\xff"))).ok());
}

TEST(NativeMessagingTest, TheReaderJoinsAndSplitsFrames) {
    const std::string two = framed("[1]") + framed("{\"b\":2}");
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<Json> messages;
        bool fails = false;
    };
    std::vector<std::string> bytes;
    for (char c : two)
        bytes.emplace_back(1, c);
    const Case cases[] = {
        {"two in one chunk", {two}, {Json::array({1}), Json({{"b", 2}})}},
        {"length split", {two.substr(0, 2), two.substr(2)}, {Json::array({1}), Json({{"b", 2}})}},
        {"one byte at a time", bytes, {Json::array({1}), Json({{"b", 2}})}},
        {"top-level string", {framed("\"s\"")}, {Json("s")}},
        {"not JSON and empty dropped", {framed("nope") + framed("") + framed("true")}, {Json(true)}},
        {"incomplete waits", {framed("[1]").substr(0, 6)}, {}},
        {"huge length", {std::string("\x01\x00\x00\x04", 4)}, {}, true},
        {"a message, then a huge length",
         {framed("[1]") + std::string("\x01\x00\x00\x04", 4) + framed("[2]")},
         {Json::array({1})},
         true},
        {"64 MiB exactly is waited for", {std::string("\x00\x00\x00\x04", 4)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NM::FrameReader reader;
        std::vector<Json> got;
        for (const auto& chunk : c.chunks) {
            auto messages = reader.feed(chunk);
            got.insert(got.end(), messages.begin(), messages.end());
        }
        EXPECT_EQ(reader.error().has_value(), c.fails);
        if (reader.error()) {
            EXPECT_EQ(reader.error()->message,
                      "The app's helper failed: it sent a message larger than 64 MB");
            EXPECT_TRUE(reader.feed(framed("[3]")).empty()) << "read on after the end";
        }
        EXPECT_EQ(got, c.messages);
    }
}

// A store with one store extension and one folder extension, the feature on,
// and host manifests in a private $XDG_CONFIG_HOME.
class NativeMessagingFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings->set(std::string(Fenwix::ChromeWebStore::SettingKey), true).ok());
        copyFixture(xdg.root() / "ext", StoreID);
        ASSERT_TRUE(recordStoreInstall(store.installRecords(), StoreID));
        copyFixture(xdg.root() / "ext", "folder");
        store.setSettings(settings.get());
        store.loadAll();
        hosts = fs::path(g_getenv("XDG_CONFIG_HOME")) / "chromium/NativeMessagingHosts";
        for (std::string mode :
             {"echo", "origin", "two", "split", "bytes", "string", "exit3", "silent", "ignore-eof", "junk",
              "huge", "small-huge", "count", "die", "flood", "stubborn", "deaf", "mute"}) {
            std::string name = mode;
            std::replace(name.begin(), name.end(), '-', '_');
            writeHost(hosts, "test." + name, mode);
        }
    }
    Fenwix::WebExtensionContext& context(const std::string& id) { return *store.contexts().at(id); }

    // One one-shot exchange run to its reply.
    Platform::Result<Json> send(const std::string& host, const Json& message,
                                const std::string& id = StoreID) {
        std::optional<Platform::Result<Json>> reply;
        int replies = 0;
        store.delegate().sendMessage(message, host, context(id), [&](Platform::Result<Json> r) {
            ++replies;
            reply.emplace(std::move(r));
        });
        EXPECT_TRUE(TestSupport::runUntil([&] { return reply.has_value(); }, 20s, "the reply"));
        EXPECT_EQ(replies, 1);
        return reply ? std::move(*reply) : Platform::Result<Json>(NM::hostFailed("no reply"));
    }

    TestSupport::PrivateXdgDirs xdg;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    WebExtensions store{xdg.root() / "ext"};
    fs::path hosts;
};

TEST_F(NativeMessagingFlowTest, OneShotRepliesOnceWithTheFirstMessageOrTheEnd) {
    const Json message = {{"hello", "world"}, {"n", 1}};
    struct Case {
        const char* host;
        std::optional<Json> reply;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"test.echo", message, std::nullopt},
        {"test.two", Json::array({1}), std::nullopt},
        {"test.split", message, std::nullopt},
        {"test.bytes", message, std::nullopt},
        {"test.string", Json("hello"), std::nullopt},
        {"test.junk", Json({{"ok", true}}), std::nullopt},
        {"test.silent", Json(), std::nullopt},
        {"test.exit3", std::nullopt, "The app's helper failed: exited with 3"},
        {"test.huge", std::nullopt, "The app's helper failed: it sent a message larger than 64 MB"},
        {"test.small_huge", Json({{"n", 1}}), std::nullopt},
        {"test.nowhere", std::nullopt, "No app on this Mac registered “test.nowhere” for Chrome extensions."},
        {"", std::nullopt, "No app on this Mac registered “” for Chrome extensions."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        auto reply = send(c.host, message);
        if (c.reply) {
            ASSERT_TRUE(reply.ok()) << reply.error().message;
            EXPECT_EQ(*reply, *c.reply);
        } else {
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(reply.error().message, *c.error);
        }
    }
    auto origin = send("test.origin", Json(1));
    ASSERT_TRUE(origin.ok());
    EXPECT_EQ((*origin)["origin"], "chrome-extension://" + StoreID + "/");
}

TEST_F(NativeMessagingFlowTest, OnlyStoreExtensionsPassTheGateWhileTheFeatureIsOn) {
    auto folder = send("test.echo", Json(1), "folder");
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), Platform::errorOf(NM::Failure::UnknownExtension));
    ASSERT_TRUE(settings->set(std::string(Fenwix::ChromeWebStore::SettingKey), false).ok());
    auto off = send("test.echo", Json(1));
    ASSERT_FALSE(off.ok());
    EXPECT_EQ(off.error().message,
              "Only extensions added from the Chrome Web Store can reach apps on this Mac.");
    ASSERT_TRUE(settings->remove(std::string(Fenwix::ChromeWebStore::SettingKey)).ok());
    EXPECT_FALSE(send("test.echo", Json(1)).ok());
}

TEST_F(NativeMessagingFlowTest, RacingEndsGiveExactlyOneReply) {
    // The host's exit and the end of its output race; each run must answer once.
    constexpr int Runs = 200;
    std::vector<int> replies(Runs, 0);
    int done = 0;
    for (int i = 0; i < Runs; ++i) {
        const char* host = i % 3 == 0 ? "test.exit3" : i % 3 == 1 ? "test.silent" : "test.two";
        store.delegate().sendMessage(Json(i), host, context(StoreID), [&, i](Platform::Result<Json>) {
            if (replies[i]++ == 0)
                ++done;
        });
        // Keep a bounded number of hosts alive at once.
        if (i % 20 == 19) {
            ASSERT_TRUE(TestSupport::runUntil([&] { return done == i + 1; }, 30s, "replies"));
        }
    }
    ASSERT_TRUE(TestSupport::runUntil([&] { return done == Runs; }, 30s, "replies"));
    TestSupport::runPending();
    EXPECT_EQ(std::count(replies.begin(), replies.end(), 1), Runs);
}

struct PortProbe {
    std::shared_ptr<Fenwix::WebExtensionMessagePort> port;
    std::vector<Json> received;
    std::optional<std::optional<Platform::Error>> disconnected;
    std::optional<std::optional<Platform::Error>> completed;

    explicit PortProbe(const std::string& host)
        : port(std::make_shared<Fenwix::WebExtensionMessagePort>(host)) {
        port->toExtension = [this](const Json& m, std::function<void()> taken) {
            received.push_back(m);
            taken();
        };
        port->extensionDisconnected = [this](std::optional<Platform::Error> e) { disconnected.emplace(e); };
    }
};

bool processGone(int pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

TEST_F(NativeMessagingFlowTest, AFolderThatClaimsTheStoreReachesNoHost) {
    // Added by hand: named as a store id, with the shims and the record file
    // that a store install used to leave in the folder, and a host that
    // admits that id.
    const std::string claimed(32, 'e');
    TestSupport::TempDir outside;
    auto source = copyFixture(outside.path(), claimed);
    writeFile(source / "fenwix-chrome-web-store.json",
              R"({"id":")" + claimed + R"(","version":"1.0 beta","installed":"2025-04-01T09:30:00Z"})");
    writeFile(source / "fenwix-chrome-shims.js", "// shims");
    writeHost(hosts, "test.claimed", "echo", {NM::origin(claimed)});
    ASSERT_TRUE(store.add(source).ok());
    ASSERT_TRUE(store.contexts().contains(claimed));

    auto reply = send("test.claimed", Json(1), claimed);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), Platform::errorOf(NM::Failure::UnknownExtension));
    PortProbe port("test.claimed");
    store.delegate().connect(port.port, context(claimed), [&](auto e) { port.completed.emplace(e); });
    ASSERT_TRUE(port.completed && port.completed->has_value());
    EXPECT_EQ(**port.completed, Platform::errorOf(NM::Failure::UnknownExtension));
    // The installed store extension still reaches the same host.
    writeHost(hosts, "test.claimed", "echo", {NM::origin(claimed), NM::origin(StoreID)});
    EXPECT_TRUE(send("test.claimed", Json(1)).ok());
}

TEST_F(NativeMessagingFlowTest, AFloodingHostIsReadNoFasterThanThePageTakesItsMessages) {
    PortProbe port("test.flood");
    std::vector<std::function<void()>> untaken;
    port.port->toExtension = [&](const Json& m, std::function<void()> taken) {
        port.received.push_back(m);
        untaken.push_back(std::move(taken));
    };
    store.delegate().connect(port.port, context(StoreID), [&](auto e) { port.completed.emplace(e); });
    ASSERT_TRUE(port.completed && !*port.completed);
    auto connection = store.delegate().hostOf(*port.port);
    ASSERT_TRUE(connection);
    // Megabyte messages: four fill what may wait untaken.
    const size_t fill = NM::MostUntakenBytes / (1 << 20);
    ASSERT_TRUE(
        TestSupport::runUntil([&] { return port.received.size() == fill; }, 20s, "the first messages"));
    TestSupport::runFor(1s);
    EXPECT_EQ(port.received.size(), fill) << "read on while nothing was taken";
    EXPECT_LE(connection->untakenBytes(), NM::MostUntakenBytes + (1 << 20));
    const int pid = port.received[0]["pid"].get<int>();

    // Taken, they make room for as many again, and so on.
    for (int round = 0; round < 3; ++round) {
        auto taking = std::exchange(untaken, {});
        for (auto& taken : taking)
            taken();
        ASSERT_TRUE(TestSupport::runUntil([&] { return port.received.size() == fill * (round + 2); }, 20s,
                                          "the next messages"));
    }
    port.port->disconnectedByExtension();
    EXPECT_TRUE(TestSupport::runUntil([&] { return processGone(pid); }, 20s, "the host to end"));
}

// How many messages the tests' "count" host writes.
constexpr size_t CountedMessages = 20000;

TEST_F(NativeMessagingFlowTest, SmallMessagesAreHandedOverNoFasterThanTheyAreTakenAndNoneIsLost) {
    PortProbe port("test.count");
    std::vector<std::function<void()>> untaken;
    port.port->toExtension = [&](const Json& m, std::function<void()> taken) {
        port.received.push_back(m);
        untaken.push_back(std::move(taken));
    };
    store.delegate().connect(port.port, context(StoreID), [&](auto e) { port.completed.emplace(e); });
    ASSERT_TRUE(port.completed && !*port.completed);
    // One read brings thousands of them; no more than may wait untaken come.
    ASSERT_TRUE(TestSupport::runUntil([&] { return port.received.size() >= NM::MostUntakenMessages; }, 20s,
                                      "the first messages"));
    TestSupport::runFor(500ms);
    EXPECT_EQ(port.received.size(), NM::MostUntakenMessages) << "handed over more than may wait untaken";

    // Taken as they come, every one arrives once and in order, then the end.
    ASSERT_TRUE(TestSupport::runUntil(
        [&] {
            for (auto& taken : std::exchange(untaken, {}))
                taken();
            return port.disconnected.has_value();
        },
        30s, "every message and the end"));
    EXPECT_FALSE(port.disconnected->has_value());
    ASSERT_EQ(port.received.size(), CountedMessages);
    size_t outOfOrder = 0;
    for (size_t i = 0; i < port.received.size(); ++i)
        outOfOrder += port.received[i] != Json({{"n", i + 1}});
    EXPECT_EQ(outOfOrder, 0u);
}

TEST_F(NativeMessagingFlowTest, AMessageBeforeAnOversizedFrameArrivesBeforeThePortsEnd) {
    PortProbe port("test.small_huge");
    std::vector<std::string> seen;
    port.port->toExtension = [&](const Json& m, std::function<void()> taken) {
        seen.push_back("message " + m.dump());
        taken();
    };
    port.port->extensionDisconnected = [&](std::optional<Platform::Error> e) {
        seen.push_back("end " + (e ? e->message : std::string()));
        port.disconnected.emplace(e);
    };
    store.delegate().connect(port.port, context(StoreID), [&](auto e) { port.completed.emplace(e); });
    ASSERT_TRUE(TestSupport::runUntil([&] { return port.disconnected.has_value(); }, 20s, "the port's end"));
    EXPECT_EQ(seen,
              (std::vector<std::string>{"message {\"n\":1}",
                                        "end The app's helper failed: it sent a message larger than 64 MB"}));
}

TEST_F(NativeMessagingFlowTest, HostsThatIgnoreTheEndAreKilledAfterTheGrace) {
    // A port's host that ignores SIGTERM and the end of its input.
    PortProbe port("test.stubborn");
    store.delegate().connect(port.port, context(StoreID), [&](auto e) { port.completed.emplace(e); });
    ASSERT_TRUE(TestSupport::runUntil([&] { return port.received.size() == 1; }));
    const int pid = port.received[0]["pid"].get<int>();
    port.port->disconnectedByExtension();
    TestSupport::runFor(NM::TerminationGrace / 4);
    EXPECT_FALSE(processGone(pid)) << "killed before its grace";
    EXPECT_TRUE(TestSupport::runUntil([&] { return processGone(pid); }, NM::TerminationGrace + 10s,
                                      "the host to be killed"));

    // A one-shot message to a host that never answers ends with an error.
    store.delegate().setReplyTimeout(1s);
    auto reply = send("test.mute", Json(1));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message, "The app's helper failed: it didn't answer within 1 second");
}

TEST_F(NativeMessagingFlowTest, AHostThatStopsReadingEndsItsPortWithAnError) {
    PortProbe port("test.deaf");
    store.delegate().connect(port.port, context(StoreID), [&](auto e) { port.completed.emplace(e); });
    ASSERT_TRUE(TestSupport::runUntil([&] { return port.received.size() == 1; }));
    const int pid = port.received[0]["pid"].get<int>();
    const Json big = std::string(1 << 20, 'w');
    for (size_t i = 0; i < NM::MostQueuedBytes / (1 << 20) + 8 && !port.disconnected; ++i)
        port.port->receive(big);
    ASSERT_TRUE(TestSupport::runUntil([&] { return port.disconnected.has_value(); }, 20s, "the port to end"));
    ASSERT_TRUE(port.disconnected->has_value());
    EXPECT_EQ((*port.disconnected)->message, "The app's helper failed: it stopped reading its messages");
    EXPECT_EQ(store.delegate().openHostPorts(), 0u);
    EXPECT_TRUE(TestSupport::runUntil([&] { return processGone(pid); }, 20s, "the host to end"));
}

TEST_F(NativeMessagingFlowTest, PortsRunOneHostEachAndEndWithIt) {
    PortProbe a("test.origin"), b("test.origin");
    for (auto* p : {&a, &b})
        store.delegate().connect(p->port, context(StoreID), [p](auto e) { p->completed.emplace(e); });
    ASSERT_TRUE(a.completed && !*a.completed && b.completed && !*b.completed);
    EXPECT_EQ(store.delegate().openHostPorts(), 2u);
    a.port->receive(Json(1));
    b.port->receive(Json(2));
    ASSERT_TRUE(TestSupport::runUntil([&] { return a.received.size() == 1 && b.received.size() == 1; }));
    EXPECT_NE(a.received[0]["pid"], b.received[0]["pid"]);

    // Two messages in one write arrive as two, in order.
    PortProbe two("test.two");
    store.delegate().connect(two.port, context(StoreID), [&](auto e) { two.completed.emplace(e); });
    two.port->receive(Json(0));
    ASSERT_TRUE(TestSupport::runUntil([&] { return two.received.size() == 2; }));
    EXPECT_EQ(two.received, (std::vector<Json>{Json::array({1}), Json::array({2})}));

    // The host exits with 3: the port is disconnected with that error and leaves the table.
    PortProbe failing("test.exit3");
    store.delegate().connect(failing.port, context(StoreID), [&](auto e) { failing.completed.emplace(e); });
    failing.port->receive(Json(0));
    ASSERT_TRUE(TestSupport::runUntil([&] { return failing.disconnected.has_value(); }));
    ASSERT_TRUE(failing.disconnected->has_value());
    EXPECT_EQ((*failing.disconnected)->message, "The app's helper failed: exited with 3");

    // A host that ignores the end of its input still ends when the extension closes the port.
    PortProbe stubborn("test.ignore_eof");
    store.delegate().connect(stubborn.port, context(StoreID), [&](auto e) { stubborn.completed.emplace(e); });
    stubborn.port->receive(Json(0));
    ASSERT_TRUE(TestSupport::runUntil([&] { return stubborn.received.size() == 1; }));
    int pid = stubborn.received[0]["pid"].get<int>();
    stubborn.port->disconnectedByExtension();
    EXPECT_TRUE(TestSupport::runUntil([&] { return processGone(pid); }, 20s, "the host to end"));
    EXPECT_FALSE(stubborn.disconnected.has_value());

    // A host that dies before reading: writes fail quietly, the port ends, the test lives on.
    PortProbe dead("test.die");
    store.delegate().connect(dead.port, context(StoreID), [&](auto e) { dead.completed.emplace(e); });
    for (int i = 0; i < 50; ++i)
        dead.port->receive(Json(std::string(100000, 'x')));
    ASSERT_TRUE(TestSupport::runUntil([&] { return dead.disconnected.has_value(); }));

    a.port->disconnectedByExtension();
    b.port->disconnectedByExtension();
    two.port->disconnectedByExtension();
    EXPECT_EQ(store.delegate().openHostPorts(), 0u);

    PortProbe refused("test.nowhere");
    store.delegate().connect(refused.port, context("folder"), [&](auto e) { refused.completed.emplace(e); });
    ASSERT_TRUE(refused.completed && refused.completed->has_value());
    EXPECT_EQ(**refused.completed, Platform::errorOf(NM::Failure::UnknownExtension));
}

TEST_F(NativeMessagingFlowTest, AMebibyteEachWayDoesNotHoldTheMainLoop) {
    PortProbe port("test.echo");
    store.delegate().connect(port.port, context(StoreID), [&](auto e) { port.completed.emplace(e); });
    int ticks = 0;
    guint timer = g_timeout_add(
        1,
        [](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return G_SOURCE_CONTINUE;
        },
        &ticks);
    const Json big = std::string(1 << 20, 'm');
    // The host echoes while it is still being written to: neither side may wait on the other.
    port.port->receive(big);
    port.port->receive(big);
    ASSERT_TRUE(TestSupport::runUntil([&] { return port.received.size() == 2; }, 30s, "both echoes"));
    g_source_remove(timer);
    EXPECT_EQ(port.received[0], big);
    EXPECT_EQ(port.received[1], big);
    EXPECT_GT(ticks, 0);
    port.port->disconnectedByExtension();
}

} // namespace
