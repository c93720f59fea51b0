// What the application hands to the app model for each link it is asked to
// open: GIO's file for the command-line argument, as a URI.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "Fenwix_Browser/Model/AppModel.h"

namespace {

using Fenwix::AppModel;

std::string asOpened(const std::string& argument) {
    GFile* file = g_file_new_for_commandline_arg(argument.c_str());
    char* uri = g_file_get_uri(file);
    std::string out = uri ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return out;
}

TEST(OpenedLinksTest, ALinkOfOurSchemeReachesTheModelExactlyAsGiven) {
    struct Case {
        const char* link;
        const char* page;
    };
    const Case cases[] = {
        {"fenwix-browser://open?url=http%3A%2F%2F127.0.0.1%3A8080%2Fa%3Fq%3Da%2Bb",
         "http://127.0.0.1:8080/a?q=a+b"},
        {"fenwix-browser://open?url=https://shop.test/search?q=a+b", "https://shop.test/search?q=a+b"},
        {"fenwix-browser://open?url=https%3A%2F%2Fshop.test%2F%25E2%2582%25AC",
         "https://shop.test/%E2%82%AC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const auto opened = asOpened(c.link);
        EXPECT_EQ(opened, c.link) << "GIO changed the link on its way to the model";
        auto link = AppModel::parseOpenLink(opened);
        ASSERT_TRUE(link.has_value());
        EXPECT_EQ(link->url, c.page);
    }
}

} // namespace
