#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "Fenwix_Browser/Model/BuildInfo.h"

typedef struct _GTlsDatabase GTlsDatabase;

namespace Fenwix_Browser {

// One look at the build's update feed: a JSON object {"version", "build",
// "url"} of at most 1 MB, fetched over https: a redirect is followed only to
// another https address. GTK-free; main thread.
struct UpdateOutcome {
    enum class Kind { Available, UpToDate, Failed, NoFeed };
    Kind kind = Kind::NoFeed;
    std::string version; // Available: the feed's version
    std::string url;     // Available: the https download address
    std::string error;   // Failed: why

    // The text the update dialog shows.
    std::string text() const;
};

struct UpdateCheckOptions {
    GTlsDatabase* tlsDatabase = nullptr; // the system's when null
    // For the whole check: connecting, every redirect and every read.
    std::chrono::seconds timeout{30};
};

namespace UpdateCheck {

constexpr size_t MaximumFeedBytes = 1024 * 1024;

// <0, 0, >0 as `a` is older than, the same as or newer than `b`; dotted
// numbers compare part by part ("1.10" > "1.9"), missing parts are 0.
int compareVersions(std::string_view a, std::string_view b);
// What a feed reply says about the running build.
UpdateOutcome evaluate(const BuildInfo& info, unsigned status, std::string_view body);
// Fetches the feed and calls `done` on the calling thread's main context.
void check(const BuildInfo& info, std::function<void(UpdateOutcome)> done,
           const UpdateCheckOptions& options = {});

} // namespace UpdateCheck
} // namespace Fenwix_Browser
