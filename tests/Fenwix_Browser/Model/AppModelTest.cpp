#include "Fenwix_Browser/Model/AppModel.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Files.h"
#include "Platform/Settings.h"
#include "Support/TempDir.h"

namespace {

using Fenwix::AppModel;
using Fenwix::Destination;
using Fenwix::Machine;
using Fenwix::PairedMac;
using Platform::Uuid;
using Json = Platform::Json::Value;

Machine savedMachine(const char* id, const char* name) {
    return Machine{*Platform::Uuid::parse(id), name, "host.local", 22, "ana", std::nullopt};
}

PairedMac pairedMac(const char* deviceId, const char* name) {
    return PairedMac{deviceId, name, {"10.0.0.2"}, 8443, "pin"};
}

// A model over a settings file and a data folder of the test's own.
class AppModelTest : public testing::Test {
  protected:
    TestSupport::TempDir folder;
    std::unique_ptr<Platform::Settings> settings =
        Platform::Settings::open(folder / "config" / "settings.json");
    bool companion = true;

    std::unique_ptr<AppModel> makeModel() {
        return std::make_unique<AppModel>(AppModel::Environment{*settings, folder / "data",
                                                                [this] { return companion; },
                                                                [] { return std::string("Ana's Laptop"); }});
    }
    Json machinesFile() {
        return Platform::Files::readJson(folder / "data" / "machines.json").valueOr(Json());
    }
};

TEST_F(AppModelTest, OpenLinks) {
    auto model = makeModel();
    struct Case {
        const char* name;
        const char* url;
        std::optional<std::string> machine; // pending machine before
        std::optional<std::string> expectLink;
        std::optional<std::string> expectMachine;
    } cases[] = {
        {"capitals in scheme and host",
         "FENWIX-BROWSER://OPEN?url=https%3A%2F%2Fhello.test%2F&machine=this-mac",
         {},
         "https://hello.test/",
         "this-mac"},
        {"item named URL is not url",
         "fenwix-browser://open?URL=https%3A%2F%2Fa.test%2F",
         "keep",
         {},
         "keep"},
        {"empty machine clears it",
         "fenwix-browser://open?url=http://a.test/&machine=",
         "old",
         "http://a.test/",
         {}},
        {"two url items use the first",
         "fenwix-browser://open?url=https://one.test/&url=https://two.test/",
         {},
         "https://one.test/",
         {}},
        {"invalid url value", "fenwix-browser://open?url=not%20a%20url&machine=x", "keep", {}, "keep"},
        {"ftp page", "fenwix-browser://open?url=ftp://files.test/a", "keep", {}, "keep"},
        {"url without value", "fenwix-browser://open?url&machine=x", "keep", {}, "keep"},
        {"plus stays plus, %2B decodes to plus",
         "fenwix-browser://open?url=https://a.test/?q=a+b%2Bc&machine=a+b",
         {},
         "https://a.test/?q=a+b+c",
         "a+b"},
        {"other host", "fenwix-browser://close?url=https://a.test/", "keep", {}, "keep"},
        {"https clears the pending machine", "https://site.test/page", "old", "https://site.test/page", {}},
        {"HTTP in capitals", "HTTP://site.test/", "old", "HTTP://site.test/", {}},
        {"unrelated scheme", "mailto:ana@example.com", "keep", {}, "keep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->setPendingLink(std::nullopt);
        model->setPendingMachine(c.machine);
        model->open(c.url);
        EXPECT_EQ(model->pendingLink(), c.expectLink);
        EXPECT_EQ(model->pendingMachine(), c.expectMachine);
        EXPECT_FALSE(model->pendingPairing());
    }
}

TEST_F(AppModelTest, PairingLinkSetsOnlyThePendingPairing) {
    auto model = makeModel();
    model->setPendingLink("https://a.test/");
    model->setPendingMachine("this-mac");
    model->open("fenwix-browser://pair?v=1&h=10.0.0.2,studio.local&p=8443&c=K7Q-2LM&f=pin&n=Studio");
    ASSERT_TRUE(model->pendingPairing());
    EXPECT_EQ(model->pendingPairing()->code, "K7Q-2LM");
    EXPECT_EQ(model->pendingPairing()->hosts, (std::vector<std::string>{"10.0.0.2", "studio.local"}));
    EXPECT_EQ(model->pendingLink(), "https://a.test/");
    EXPECT_EQ(model->pendingMachine(), "this-mac");
}

TEST_F(AppModelTest, PendingMachineIsSetBeforeTheLinkIsAnnounced) {
    auto model = makeModel();
    std::optional<std::string> seen;
    model->signalPendingLinkChanged().connect([&] { seen = model->pendingMachine(); });
    model->open("fenwix-browser://open?url=https://a.test/&machine=paired-abc");
    EXPECT_EQ(seen, "paired-abc");
}

TEST_F(AppModelTest, SavedMacsRoundTripAndTheDestinationsFile) {
    {
        auto model = makeModel();
        EXPECT_EQ(
            machinesFile(),
            (Json{{"machines",
                   Json::array({Json{{"id", "this-mac"}, {"kind", "this-mac"}, {"name", "This Mac"}}})}}));
        Machine routed = savedMachine("0b1c2d3e-4f50-4617-8899-aabbccddeeff", "Routed");
        routed.routesAllTraffic = true;
        model->setMachines({savedMachine("1c6a2e5f-8b7d-4e21-9f3a-5d0c7b8e9a41", "Studio"), routed});
        model->setPairedMacs({pairedMac("abc", "Office")});
    }
    auto stored = settings->value("machines");
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->is_array());
    EXPECT_FALSE((*stored)[0].contains("routesAllTraffic")) << stored->dump();
    EXPECT_EQ((*stored)[0]["id"], "1C6A2E5F-8B7D-4E21-9F3A-5D0C7B8E9A41");
    EXPECT_EQ((*stored)[1]["routesAllTraffic"], true);

    companion = false;
    auto model = makeModel();
    ASSERT_EQ(model->machines().size(), 2u);
    EXPECT_FALSE(model->machines()[0].routesAllTraffic) << "absent stays absent";
    EXPECT_EQ(model->machines()[1].routesAllTraffic, true);
    EXPECT_EQ(model->pairedMacs(), (std::vector<PairedMac>{pairedMac("abc", "Office")}));
    // Without the companion: paired Macs first, then saved ones; each entry reads id, kind, name.
    Json expected{
        {"machines",
         Json::array({
             Json{{"id", "paired-abc"}, {"kind", "paired"}, {"name", "Office"}},
             Json{{"id", "1C6A2E5F-8B7D-4E21-9F3A-5D0C7B8E9A41"}, {"kind", "ssh"}, {"name", "Studio"}},
             Json{{"id", "0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF"}, {"kind", "ssh"}, {"name", "Routed"}},
         })}};
    EXPECT_EQ(machinesFile(), expected);
    auto text = Platform::Files::read(folder / "data" / "machines.json").valueOr("");
    EXPECT_LT(text.find("\"id\""), text.find("\"kind\""));
    EXPECT_LT(text.find("\"kind\""), text.find("\"name\""));
    EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed";

    model->setMachines({});
    model->setPairedMacs({});
    EXPECT_EQ(machinesFile(), (Json{{"machines", Json::array()}}));
}

TEST_F(AppModelTest, OneBadSavedEntryReadsEmptyAndIsKeptAside) {
    Json good = Json{{"id", "1C6A2E5F-8B7D-4E21-9F3A-5D0C7B8E9A41"},
                     {"name", "Studio"},
                     {"host", "h"},
                     {"port", 22},
                     {"username", "ana"}};
    Json bad = good;
    bad.erase("username");
    Json stored = Json::array({good, bad});
    ASSERT_TRUE(settings->setValue("machines", stored));
    ASSERT_TRUE(settings->setValue("pairedMacs", Json::array({Json{{"deviceId", "abc"}}})));
    // A file from an earlier time is never overwritten.
    auto earlier = folder / "config" / "settings.machines.unreadable.json";
    ASSERT_TRUE(Platform::Files::writeAtomically(earlier, "earlier"));

    auto model = makeModel();
    EXPECT_TRUE(model->machines().empty());
    EXPECT_TRUE(model->pairedMacs().empty());
    EXPECT_EQ(settings->value("machines"), stored) << "reading changes nothing";
    EXPECT_FALSE(model->setAside("machines"));

    (void)Platform::Files::takeSetAside();
    testing::internal::CaptureStderr();
    model->setMachines({savedMachine("0b1c2d3e-4f50-4617-8899-aabbccddeeff", "New")});
    std::string err = testing::internal::GetCapturedStderr();

    auto aside = model->setAside("machines");
    ASSERT_TRUE(aside);
    // The person hears of it too, with the windows' other unreadable files.
    auto told = Platform::Files::takeSetAside();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].keptAs, *aside);
    EXPECT_EQ(told[0].what, "Your list of saved Macs");
    EXPECT_EQ(*aside, folder / "config" / "settings.machines.unreadable-2.json");
    EXPECT_EQ(Platform::Files::readJson(*aside).valueOr(Json()), stored);
    EXPECT_EQ(Platform::Files::read(earlier).valueOr(""), "earlier");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(aside->string()), std::string::npos) << err;
    EXPECT_EQ(settings->value("machines")->size(), 1u);

    // The next save keeps it and sets nothing more aside.
    testing::internal::CaptureStderr();
    model->setMachines({});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Platform::Files::readJson(*aside).valueOr(Json()), stored);
    // The paired list is kept aside only when it is saved.
    EXPECT_FALSE(model->setAside("pairedMacs"));
}

TEST_F(AppModelTest, SignalsOnlyOnChangeButSavesEveryTime) {
    auto model = makeModel();
    EXPECT_EQ(model->browserName(), "Ana's Laptop") << "no stored name gives the computer's name";
    int names = 0, machines = 0, writes = 0;
    model->signalBrowserNameChanged().connect([&] { ++names; });
    model->signalMachinesChanged().connect([&] { ++machines; });
    settings->observe("browserName", [&] { ++writes; });

    ASSERT_TRUE(model->setBrowserName("Ana's Laptop"));
    EXPECT_EQ(names, 0);
    EXPECT_EQ(writes, 1) << "an equal name is still written";
    EXPECT_EQ(settings->get<std::string>("browserName"), "Ana's Laptop");
    ASSERT_TRUE(model->setBrowserName(""));
    EXPECT_EQ(names, 1);
    EXPECT_EQ(makeModel()->browserName(), "") << "an empty stored name stays empty";

    std::filesystem::remove(folder / "data" / "machines.json");
    model->setMachines({});
    EXPECT_EQ(machines, 0);
    EXPECT_TRUE(std::filesystem::exists(folder / "data" / "machines.json"))
        << "an equal list still rewrites the file";

    ASSERT_TRUE(settings->remove("browserName"));
    EXPECT_EQ(makeModel()->browserName(), "Ana's Laptop");
    EXPECT_FALSE(AppModel::defaultComputerName().empty());
}

TEST_F(AppModelTest, DestinationsFollowTheCompanion) {
    auto model = makeModel();
    model->setMachines({savedMachine("1c6a2e5f-8b7d-4e21-9f3a-5d0c7b8e9a41", "Studio")});
    model->setPairedMacs({pairedMac("abc", "Office")});
    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& d : model->destinations())
            out.push_back(d.id());
        return out;
    };
    EXPECT_EQ(ids(),
              (std::vector<std::string>{"this-mac", "paired-abc", "1C6A2E5F-8B7D-4E21-9F3A-5D0C7B8E9A41"}));
    companion = false;
    EXPECT_EQ(ids(), (std::vector<std::string>{"paired-abc", "1C6A2E5F-8B7D-4E21-9F3A-5D0C7B8E9A41"}));
}

} // namespace
