#include "Fenwix_Browser/Model/SetAsideText.h"

#include <gtest/gtest.h>

using Fenwix::SetAsideText::body;
using Platform::Files::SetAside;

TEST(SetAsideText, NamesWhatEachFileHeldAndWhereItIsKept) {
    const std::filesystem::path home = "/home/ada";
    struct Case {
        const char* name;
        std::vector<SetAside> files;
        std::string expected;
    } cases[] = {
        {"settings under the home folder",
         {{"/home/ada/.config/Fenwix Browser/settings.json",
           "/home/ada/.config/Fenwix Browser/settings.json.damaged", "Your settings"}},
         "Your settings couldn't be read, and the browser goes on without it. What it held is kept in "
         "“~/.config/Fenwix Browser/settings.json.damaged”."},
        {"two files, in order, one outside the home folder",
         {{"/srv/a.json", "/srv/a.json.damaged.2", "The History of This Mac"},
          {"/home/ada/b.json", "/home/ada/b.json.damaged", "Your browsing history"}},
         "The History of This Mac couldn't be read, and the browser goes on without it. What it held is kept "
         "in "
         "“/srv/a.json.damaged.2”.\n\nYour browsing history couldn't be read, and the browser goes on "
         "without "
         "it. What it held is kept in “~/b.json.damaged”."},
        {"a folder that only begins like the home folder",
         {{"/home/adam/x.json", "/home/adam/x.json.damaged", "Your settings"}},
         "Your settings couldn't be read, and the browser goes on without it. What it held is kept in "
         "“/home/adam/x.json.damaged”."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(body(c.files, home), c.expected);
    }
}
