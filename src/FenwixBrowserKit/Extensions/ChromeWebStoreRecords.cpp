#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "FenwixBrowserKit/Extensions/WebExtension.h"
#include "Platform/Files.h"

namespace fs = std::filesystem;

namespace Fenwix::ChromeWebStore::InstallRecords {

namespace {

// A record is a few dozen bytes; anything much larger is not one.
constexpr uintmax_t MostRecordBytes = 4096;

fs::path recordFile(const fs::path& records, std::string_view id) {
    return records / (std::string(id) + ".json");
}

bool isPlainFolder(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

bool isPlainFile(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// The record an earlier install left in `folder`, when it still fits the
// folder as that install left it: it names the folder, its version is the
// manifest's, and the shims the install wrote before the record are there.
// Such a file proves no more than that: a folder added by hand with a copied
// record already counted as a store extension before, and after the one
// migration no file inside an extension's folder counts again.
std::optional<nlohmann::json> trustedLegacyRecord(const fs::path& folder, const std::string& id) {
    fs::path file = folder / RecordFileName;
    std::error_code ec;
    if (!isPlainFile(file) || fs::file_size(file, ec) > MostRecordBytes || ec)
        return std::nullopt;
    if (!isPlainFile(folder / ShimsFileName))
        return std::nullopt;
    auto text = Platform::Files::read(file);
    if (!text)
        return std::nullopt;
    auto record = nlohmann::json::parse(*text, nullptr, false);
    if (!record.is_object())
        return std::nullopt;
    auto field = [&](const char* key) -> std::optional<std::string> {
        auto it = record.find(key);
        if (it == record.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    auto recordID = field("id");
    auto version = field("version");
    auto installed = field("installed");
    if (recordID != id || !version || !installed)
        return std::nullopt;
    auto extension = WebExtension::load(folder, {});
    if (!extension || extension->displayVersion().value_or("") != *version)
        return std::nullopt;
    return nlohmann::json{{"id", id}, {"version", *version}, {"installed", *installed}};
}

void migrate(const fs::path& extensions, const fs::path& records) {
    // Written aside and renamed into place: a run cut short leaves no
    // records folder, and the next run starts again.
    fs::path building = records;
    building += ".new";
    std::error_code ec;
    fs::remove_all(building, ec);
    fs::create_directories(building, ec);
    if (ec)
        return;
    fs::permissions(building, fs::perms::owner_all, ec);
    std::vector<fs::path> legacy;
    for (fs::directory_iterator it(extensions, ec), end; !ec && it != end; it.increment(ec)) {
        std::string id = it->path().filename().string();
        if (!isValidID(id) || !isPlainFolder(it->path()) || !isPlainFile(it->path() / RecordFileName))
            continue;
        legacy.push_back(it->path() / RecordFileName);
        if (auto record = trustedLegacyRecord(it->path(), id))
            if (!Platform::Files::writeAtomically(recordFile(building, id), record->dump()))
                return;
    }
    if (::rename(building.c_str(), records.c_str()) != 0) {
        fs::remove_all(building, ec);
        return;
    }
    // From here on nothing reads them; deleting them keeps a later copy of
    // such a folder from ever looking like an install again.
    for (const auto& file : legacy)
        fs::remove(file, ec);
}

} // namespace

fs::path folderFor(const fs::path& extensionsFolder) {
    fs::path folder = extensionsFolder;
    if (folder.filename().empty())
        folder = folder.parent_path();
    return folder.parent_path() / "Chrome Web Store";
}

bool contains(const fs::path& records, std::string_view id) {
    return isValidID(id) && isPlainFile(recordFile(records, id));
}

Platform::Result<void> write(const fs::path& records, std::string_view id, std::string_view version,
                             std::chrono::system_clock::time_point installed) {
    if (!isValidID(id))
        return Failure::BadID;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(installed.time_since_epoch()).count();
    GDateTime* time = g_date_time_new_from_unix_utc(seconds);
    gchar* text = time ? g_date_time_format(time, "%Y-%m-%dT%H:%M:%SZ") : nullptr;
    std::string date = text ? text : "";
    g_free(text);
    if (time)
        g_date_time_unref(time);
    nlohmann::json record = {{"id", id}, {"version", version}, {"installed", date}};
    std::error_code ec;
    if (!fs::exists(records, ec)) {
        fs::create_directories(records, ec);
        fs::permissions(records, fs::perms::owner_all, ec);
    }
    return Platform::Files::writeAtomically(recordFile(records, id), record.dump());
}

void remove(const fs::path& records, std::string_view id) {
    if (!isValidID(id))
        return;
    std::error_code ec;
    fs::remove(recordFile(records, id), ec);
}

void tidy(const fs::path& extensionsFolder) {
    fs::path records = folderFor(extensionsFolder);
    std::error_code ec;
    if (!fs::exists(records, ec) && !ec)
        migrate(extensionsFolder, records);
    std::vector<fs::path> orphans;
    for (fs::directory_iterator it(records, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (!name.ends_with(".json"))
            continue;
        std::string id = name.substr(0, name.size() - 5);
        if (isValidID(id) && !isPlainFolder(extensionsFolder / id))
            orphans.push_back(it->path());
    }
    for (const auto& orphan : orphans)
        fs::remove(orphan, ec);
}

} // namespace Fenwix::ChromeWebStore::InstallRecords
