#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Json.h"

namespace Companion {

// The companion's data folder, $XDG_DATA_HOME/Fenwix, with the files that
// browsers read ("Run/devbrowser.json", "Config/fenwix.json",
// "Config/devsites/CA/fenwix-ca.pem") and the stand-in's own.
struct DataFolder {
    std::filesystem::path root;

    static DataFolder standard();

    std::filesystem::path hubFile() const { return root / "Run" / "devbrowser.json"; }
    // The paired API's port and pin while a `serve --paired-port` runs.
    std::filesystem::path pairedApiFile() const { return root / "Run" / "paired-api.json"; }
    std::filesystem::path sitesFile() const { return root / "Run" / "sites.json"; }
    // The sites' proxy's address while a `serve` runs.
    std::filesystem::path sitesProxyFile() const { return root / "Run" / "sites-proxy.json"; }
    // The port the sites' proxy had, kept so that its address outlives a restart.
    std::filesystem::path sitesProxyPortFile() const { return root / "Config" / "devsites" / "proxy.json"; }
    // The dev sites' authority with its key ("ca.pem", "ca-key.pem"), which signs their certificates.
    std::filesystem::path authorityFolder() const { return root / "Config" / "devsites" / "CA"; }
    std::filesystem::path configFile() const { return root / "Config" / "fenwix.json"; }
    std::filesystem::path certificateFile() const {
        return root / "Config" / "devsites" / "CA" / "fenwix-ca.pem";
    }
    std::filesystem::path logFile() const { return root / "Logs" / "access.log"; }
    std::filesystem::path sitesFolder() const { return root / "Sites"; }

    // The configured top-level domain, "test" when none is set.
    std::string tld() const;
    // The run file's hub object while the `serve` that wrote it still runs.
    std::optional<Platform::Json::Value> runningHub() const { return running(hubFile()); }
    // A run file's object (without its "pid") while the `serve` that wrote it still runs.
    std::optional<Platform::Json::Value> running(const std::filesystem::path& runFile) const;
};

} // namespace Companion
