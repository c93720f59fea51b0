#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "FenwixBrowserKit/Stores/AddressSuggestions.h"
#include "Platform/Clock.h"
#include "Platform/Json.h"
#include "Platform/Settings.h"
#include "Support/TempDir.h"

namespace StoreTests {

// A settings file and a data folder of their own, and a clock that moves only when told.
struct StoreFixture {
    TestSupport::TempDir dir;
    std::filesystem::path settingsFile = dir / "settings.json";
    std::filesystem::path dataFolder = dir / "Fenwix Browser";
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::open(settingsFile);
    Platform::ManualClock clock;

    std::unique_ptr<Fenwix::AddressSuggestions> makeStore(const std::string& name = "This Mac",
                                                          const std::string& tld = "test") {
        return std::make_unique<Fenwix::AddressSuggestions>(*settings, dataFolder, clock, name, tld);
    }
    // The settings as a new start of the application reads them.
    void reopenSettings() { settings = Platform::Settings::open(settingsFile); }
    std::filesystem::path logPath(const std::string& fileName) const {
        return dataFolder / "History" / fileName;
    }
    Platform::Json::Value readJson(const std::filesystem::path& file) const;
    void writeText(const std::filesystem::path& file, const std::string& text) const;
};

} // namespace StoreTests
