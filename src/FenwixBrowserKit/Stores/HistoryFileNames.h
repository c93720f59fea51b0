#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/Error.h"
#include "Platform/Settings.h"

namespace Fenwix {

// The address log's file name for a Mac's name: each user-perceived character
// kept when it is a letter, a number or "-", replaced by "_" otherwise, then
// ".json" ("This Mac" gives "This_Mac.json").
std::string historyFileName(std::string_view name);

// Names that differ can give the same file name ("A B", "A_B" and "A.B" all
// give "A_B.json"). The first Mac to claim a file name keeps it; a later Mac
// gets "A_B-2.json", "A_B-3.json" and so on. Claims are kept in the settings
// under "addressHistoryFiles" (name to file name), so that every Mac finds its
// own file again after a restart.
class HistoryFileNames {
  public:
    static constexpr std::string_view SettingsKey = "addressHistoryFiles";

    // The file name of `name` in `folder`: its claim when it has one, else the
    // first free name (neither claimed by another Mac nor, for the numbered
    // forms, already on disk).
    static std::string fileFor(const Platform::Settings& settings, const std::string& name,
                               const std::filesystem::path& folder);
    // Records the claim of `name` on `fileName` unless it is already recorded.
    static Platform::Result<void> claim(Platform::Settings& settings, const std::string& name,
                                        const std::string& fileName);
    static bool isClaimed(const Platform::Settings& settings, const std::string& name,
                          const std::string& fileName);
};

} // namespace Fenwix
