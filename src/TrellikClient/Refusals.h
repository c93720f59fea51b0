#pragma once

#include <string_view>

// The refusals of the agents' fence, shared by the client's command files.
namespace Trellik::Refusals {

inline constexpr std::string_view SiteRefusalPrefix = "this browser doesn't let agents open ";
inline constexpr std::string_view SiteRefusalSuffix = "; the person using it can allow sites in its settings";
// Also the answer to a load that failed on such a site: the failure's own
// words would name it.
inline constexpr std::string_view TabRefusal =
    "this tab is on a site this browser doesn't let agents use; navigate to a dev "
    "site, or ask the person to allow it in the browser's settings";
inline constexpr std::string_view EarlierPageRefusal =
    "the earlier page is on a site this browser doesn't let agents use; navigate to a dev "
    "site, or ask the person to allow it in the browser's settings";
inline constexpr std::string_view LaterPageRefusal =
    "the later page is on a site this browser doesn't let agents use; navigate to a dev "
    "site, or ask the person to allow it in the browser's settings";
inline constexpr std::string_view FramesRefusal =
    "this page has a frame on a site this browser doesn't let agents use, so it can't be captured; "
    "navigate to a page without it, or ask the person to allow the site in the browser's settings";
inline constexpr std::string_view SignedInRefusal = "this page shows what a site this browser doesn't let "
                                                    "agents use gave it with the person's sign-in, so it "
                                                    "can't be captured; open the page in a tab of your own "
                                                    "with new_tab, where no such site gets the person's "
                                                    "sign-in";
// What the guard of an admitted script throws when it finds itself in
// another document than the one judged (the client's own words, not the agent's).
inline constexpr std::string_view OtherDocument = "trellik-kit: not the document that was checked";
inline constexpr std::string_view DocumentChanged =
    "the page moved on to another document before the command could run in it; run it again";

} // namespace Trellik::Refusals
