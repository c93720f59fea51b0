// The helper as installed: the build tree's install of the helper's files
// into a staging root, and the session's XDG autostart lookup over it.

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* EntryName = "org.fenwix.Browser.DockTile.desktop";

// The autostart entry a session starts, as the XDG autostart rules find it
// under `root`: the first of the system configuration folders
// ($XDG_CONFIG_DIRS, "/etc/xdg" when unset) that holds the entry.
std::optional<fs::path> autostartEntry(const fs::path& root) {
    for (const gchar* const* folder = g_get_system_config_dirs(); *folder; ++folder) {
        const fs::path entry = root / fs::path(*folder).relative_path() / "autostart" / EntryName;
        if (fs::exists(entry))
            return entry;
    }
    return std::nullopt;
}

} // namespace

TEST(DockTileInstall, TheAutostartEntryIsWhereSessionsLookAndNamesTheInstalledHelper) {
    TestSupport::TempDir root;
    const std::string destdir = "DESTDIR=" + root.path().string();
    const gchar* argv[] = {FENWIX_CMAKE, "--install", FENWIX_BUILD_DIR, "--component", "DockTile", nullptr};
    const gchar* env[] = {destdir.c_str(), nullptr};
    gchar* output = nullptr;
    gint status = -1;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), const_cast<gchar**>(env),
                             G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &output, nullptr, &status,
                             nullptr));
    const std::string installed = output ? output : "";
    g_free(output);
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << installed;

    const auto entry = autostartEntry(root.path());
    ASSERT_TRUE(entry) << "no autostart entry where sessions look; installed:\n" << installed;

    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, entry->c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* type = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr);
    gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    const bool hidden =
        g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
    EXPECT_STREQ(type, "Application");
    EXPECT_FALSE(hidden);
    ASSERT_NE(exec, nullptr);
    // The program it starts is the installed helper, named by its full path.
    gchar** words = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &words, nullptr)) << exec;
    const fs::path program = words[0];
    EXPECT_TRUE(program.is_absolute()) << exec;
    const fs::path staged = root.path() / program.relative_path();
    EXPECT_TRUE(fs::is_regular_file(staged)) << staged;
    EXPECT_EQ(::access(staged.c_str(), X_OK), 0) << staged;
    EXPECT_EQ(program.filename(), "fenwix-browser-docktile");
    g_strfreev(words);
    g_free(exec);
    g_free(type);
    g_key_file_free(file);
}
