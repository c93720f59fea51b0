#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "FenwixBrowserKit/Extensions/WebExtension.h"
#include "Platform/Files.h"
#include "Platform/GLibPtr.h"
#include "Platform/Log.h"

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

// The mark, in the extensions folder (hidden, so never loaded), that the
// earlier installs' records were taken over. It lives beside the files it
// is about, not in the records folder: a records folder deleted later must
// not make the next start trust the files in extensions' folders again.
constexpr std::string_view MovedMarkName = ".chrome-web-store-records-moved";

bool wasMoved(const fs::path& extensions) {
    // Anything there, or a failure to look, counts as the mark.
    std::error_code ec;
    return fs::symlink_status(extensions / MovedMarkName, ec).type() != fs::file_type::not_found;
}

void markMoved(const fs::path& extensions) {
    std::error_code ec;
    fs::create_directories(extensions, ec);
    fs::path mark = extensions / MovedMarkName;
    int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    else if (errno != EEXIST)
        Platform::log(Platform::LogLevel::Warning,
                      "Chrome Web Store: couldn't mark the earlier records as moved in " + mark.string() +
                          ": " + std::strerror(errno));
}

// Where the records folder is anything but a folder of its own (a symbolic
// link above all, which would lead the records, their deletion and the
// store's trust elsewhere), nothing is read, written or deleted through it.
bool isUsable(const fs::path& records) {
    std::error_code ec;
    auto type = fs::symlink_status(records, ec).type();
    return type == fs::file_type::directory || type == fs::file_type::not_found;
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
    markMoved(extensions);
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
    return isValidID(id) && isPlainFolder(records) && isPlainFile(recordFile(records, id));
}

Platform::Result<void> write(const fs::path& records, std::string_view id, std::string_view version,
                             std::chrono::system_clock::time_point installed) {
    if (!isValidID(id))
        return Failure::BadID;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(installed.time_since_epoch()).count();
    const auto time = Platform::adoptGRef(g_date_time_new_from_unix_utc(seconds));
    const Platform::GOwnedString text(time ? g_date_time_format(time.get(), "%Y-%m-%dT%H:%M:%SZ") : nullptr);
    std::string date = text ? text.get() : "";
    nlohmann::json record = {{"id", id}, {"version", version}, {"installed", date}};
    if (!isUsable(records))
        return Platform::errorOf(Platform::Files::FileError::Failed, "Couldn't save the store's record: \"" +
                                                                         records.string() +
                                                                         "\" isn't a folder of its own");
    std::error_code ec;
    if (!fs::exists(records, ec)) {
        fs::create_directories(records, ec);
        fs::permissions(records, fs::perms::owner_all, ec);
    }
    return Platform::Files::writeAtomically(recordFile(records, id), record.dump());
}

void remove(const fs::path& records, std::string_view id) {
    if (!isValidID(id) || !isPlainFolder(records))
        return;
    std::error_code ec;
    fs::remove(recordFile(records, id), ec);
}

void tidy(const fs::path& extensionsFolder) {
    fs::path records = folderFor(extensionsFolder);
    std::error_code ec;
    auto type = fs::symlink_status(records, ec).type();
    if (ec && type != fs::file_type::not_found)
        return;
    if (type != fs::file_type::directory && type != fs::file_type::not_found) {
        Platform::log(Platform::LogLevel::Warning,
                      "Chrome Web Store: " + records.string() +
                          " isn't a folder of its own (a symbolic link or a file), so no extension counts as "
                          "installed from the store and nothing in it is touched");
        return;
    }
    // The earlier installs' records are taken over once, on the first run
    // that has no records folder; a records folder made by an earlier run
    // says that run was after the move.
    if (!wasMoved(extensionsFolder)) {
        if (type == fs::file_type::not_found)
            migrate(extensionsFolder, records);
        else
            markMoved(extensionsFolder);
    }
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
