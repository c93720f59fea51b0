#include "Fenwix_Browser/Model/BuildInfo.h"

#include <glib.h>

#include "Fenwix_Browser/Model/BuildInfoValues.h"
#include "Platform/GLibPtr.h"

namespace Fenwix_Browser {

const BuildInfo& BuildInfo::current() {
    static const BuildInfo info{
        .version = FENWIX_BUILD_VERSION,
        .buildNumber = FENWIX_BUILD_NUMBER,
        .applicationId = FENWIX_BUILD_APPLICATION_ID,
        .feedbackHost = FENWIX_BUILD_FEEDBACK_HOST,
        .feedbackSecret = FENWIX_BUILD_FEEDBACK_SECRET,
        .updateFeed = FENWIX_BUILD_UPDATE_FEED,
        .websiteUrl = FENWIX_BUILD_WEBSITE_URL,
        .privacyUrl = FENWIX_BUILD_PRIVACY_URL,
        .sourceUrl = FENWIX_BUILD_SOURCE_URL,
    };
    return info;
}

std::string BuildInfo::versionText() const {
    return (version.empty() ? std::string("?") : version) + " (" + (buildNumber.empty() ? "?" : buildNumber) +
           ")";
}

std::optional<std::string> BuildInfo::secret() const {
    if (feedbackSecret.empty() || feedbackSecret.starts_with("$("))
        return std::nullopt;
    return feedbackSecret;
}

std::optional<std::string> BuildInfo::updateFeedUrl() const {
    if (updateFeed.empty())
        return std::nullopt;
    const Platform::GOwnedString scheme(g_uri_parse_scheme(updateFeed.c_str()));
    const bool https = scheme && g_ascii_strcasecmp(scheme.get(), "https") == 0;
    if (!https)
        return std::nullopt;
    return updateFeed;
}

} // namespace Fenwix_Browser
