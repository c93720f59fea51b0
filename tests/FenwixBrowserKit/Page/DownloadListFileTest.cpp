#include "FenwixBrowserKit/Page/DownloadListFile.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Fenwix {
namespace {

using Item = DownloadCenter::Item;
using namespace std::chrono_literals;

// 2001-01-01 00:00:00 UTC, the reference date of stored times.
const DownloadCenter::Date ReferenceDate{std::chrono::seconds(978307200)};

Item finishedItem() {
    Item item;
    item.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    item.name = "a 2.zip";
    item.file = "/tmp/d/a 2.zip";
    item.source = "https://h.test/a.zip";
    item.state = Item::Finished{};
    item.progress = 1.0;
    item.size = 42;
    item.started = ReferenceDate + 100500ms;
    item.finished = ReferenceDate + 101250ms;
    return item;
}

TEST(DownloadListFile, WritesCompactEscapedList) {
    Item failed;
    failed.id = "00000000-0000-4000-8000-000000000001";
    failed.name = "Download";
    failed.state = Item::Failed{"Lost \"connection\""};
    failed.progress = 0.25;
    failed.started = ReferenceDate - 2s;

    auto text = DownloadListFile::encode({finishedItem(), failed});
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(
        *text,
        R"([{"file":"file:\/\/\/tmp\/d\/a%202.zip","finished":101.25,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
        R"("name":"a 2.zip","progress":1.0,"size":42,"source":"https:\/\/h.test\/a.zip","started":100.5,)"
        R"("state":{"finished":{}}},)"
        R"({"id":"00000000-0000-4000-8000-000000000001","name":"Download","progress":0.25,"started":-2.0,)"
        R"("state":{"failed":{"_0":"Lost \"connection\""}}}])");
}

TEST(DownloadListFile, WhatCannotBeWrittenFailsTheWrite) {
    Item relative = finishedItem();
    relative.file = "Downloads/a.zip";
    EXPECT_FALSE(DownloadListFile::encode({relative}).ok());
    Item notANumber = finishedItem();
    notANumber.progress = std::nan("");
    EXPECT_FALSE(DownloadListFile::encode({notANumber}).ok());
}

TEST(DownloadListFile, ReadsWhatItWrites) {
    std::vector<Item> items{finishedItem()};
    for (Item::State state : {Item::State(Item::Downloading{}), Item::State(Item::Cancelled{}),
                              Item::State(Item::Failed{"Interrupted"})}) {
        Item item = finishedItem();
        item.state = state;
        item.id[0] = char('A' + items.size());
        item.file.reset();
        item.finished.reset();
        items.push_back(item);
    }
    auto text = DownloadListFile::encode(items);
    ASSERT_TRUE(text.ok());
    auto read = DownloadListFile::decode(*text);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, items);
}

TEST(DownloadListFile, ReadsTheFormOtherWritersUse) {
    // Keys in the writer's field order, plain slashes, white space, a lower-case
    // UUID, an unknown key, a key next to the state's and an isPrivate flag.
    auto read = DownloadListFile::decode(R"( [ {
        "id" : "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "name" : "a.zip",
        "file" : "file:///tmp/d/a.zip", "source" : "https://h.test/a.zip",
        "state" : {"cancelled" : {}, "note" : 1}, "progress" : 0.5, "size" : 10,
        "started" : 100.5, "finished" : 200, "isPrivate" : false, "extra" : [1] } ] )");
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_EQ(read->size(), 1u);
    const Item& item = read->front();
    EXPECT_EQ(item.id, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(item.file, std::filesystem::path("/tmp/d/a.zip"));
    EXPECT_EQ(item.state, Item::State(Item::Cancelled{}));
    EXPECT_EQ(item.size, 10);
    EXPECT_EQ(item.started, ReferenceDate + 100500ms);
    EXPECT_EQ(item.finished, ReferenceDate + 200s);
    EXPECT_EQ(item.isPrivate, false);
}

TEST(DownloadListFile, RejectsTheWholeListForOneBadItem) {
    const char* good =
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a","state":{"finished":{}},"progress":1,"started":0})";
    struct Case {
        const char* name;
        std::string item;
    } cases[] = {
        {"state with two keys",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a","state":{"finished":{},"cancelled":{}},"progress":1,"started":0})"},
        {"state without a known key",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a","state":{"done":{}},"progress":1,"started":0})"},
        {"state value not an object",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a","state":{"finished":true},"progress":1,"started":0})"},
        {"failed without message",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a","state":{"failed":{}},"progress":1,"started":0})"},
        {"missing id", R"({"name":"a","state":{"finished":{}},"progress":1,"started":0})"},
        {"missing name",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","state":{"finished":{}},"progress":1,"started":0})"},
        {"missing state",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a","progress":1,"started":0})"},
        {"missing progress",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a","state":{"finished":{}},"started":0})"},
        {"missing started",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a","state":{"finished":{}},"progress":1})"},
        {"malformed UUID",
         R"({"id":"E621E1F8","name":"a","state":{"finished":{}},"progress":1,"started":0})"},
        {"source that is no URL",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a","source":"not a url","state":{"finished":{}},"progress":1,"started":0})"},
        {"size with a fraction",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a","size":1.5,"state":{"finished":{}},"progress":1,"started":0})"},
        {"progress as text",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a","state":{"finished":{}},"progress":"1","started":0})"},
    };
    ASSERT_TRUE(DownloadListFile::decode(std::string("[") + good + "]").ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DownloadListFile::decode("[" + std::string(good) + "," + c.item + "]").ok());
    }
    EXPECT_FALSE(DownloadListFile::decode(good).ok());
}

} // namespace
} // namespace Fenwix
