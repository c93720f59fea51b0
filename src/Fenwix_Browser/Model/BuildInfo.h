#pragma once

#include <optional>
#include <string>

namespace Fenwix_Browser {

// What the build says about itself: its version, the application id, where
// feedback goes and how it is signed, where updates are announced and the
// About links. The values come from the configure step (the environment of
// cmake), never from the source tree, so that the feedback secret is never
// committed; code reads a BuildInfo value and tests pass their own.
struct BuildInfo {
    std::string version;        // "1.4"; empty when unknown
    std::string buildNumber;    // "212"; empty when unknown
    std::string applicationId;  // "org.fenwix.Browser"
    std::string feedbackHost;   // host[:port] of the feedback service
    std::string feedbackSecret; // the signing key as configured (may be unset or a placeholder)
    std::string updateFeed;     // https URL of the update feed; empty for none
    std::string websiteUrl;
    std::string privacyUrl;
    std::string sourceUrl;

    // The values this program was configured with.
    static const BuildInfo& current();

    // "<version> (<build>)", each "?" when unknown: "1.4 (212)", "1.4 (?)".
    std::string versionText() const;
    // The signing key, none when it is empty or an unexpanded "$(…)" placeholder.
    std::optional<std::string> secret() const;
    // The update feed when it is an https URL, none otherwise.
    std::optional<std::string> updateFeedUrl() const;
};

} // namespace Fenwix_Browser
