#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Error.h"
#include "Platform/Settings.h"
#include "Platform/Task.h"

// The Chrome Web Store's stateless rules.
namespace Fenwix::ChromeWebStore {

// What an install from the store can end with. `Download` and `Unpack` carry
// a text of their own after their prefix (see `failure`).
enum class Failure { Download = 1, Unpack = 2, BadID = 3, NotACRX = 4, BadSignature = 5, WrongID = 6 };
inline const char* errorDomain(Failure) {
    return "ChromeWebStore.Failure";
}
inline const char* errorMessage(Failure f) {
    switch (f) {
    case Failure::Download:
        return "Couldn't download the extension: ";
    case Failure::Unpack:
        return "Couldn't unpack the extension: ";
    case Failure::BadID:
        return "That isn't a Chrome Web Store extension ID.";
    case Failure::NotACRX:
        return "The download isn't a Chrome extension package.";
    case Failure::BadSignature:
        return "The extension package's signature doesn't check out, so it wasn't installed.";
    case Failure::WrongID:
        return "The extension package is signed for a different extension, so it wasn't installed.";
    }
    return "The extension couldn't be installed.";
}
// `Download` or `Unpack` with `detail` after the case's prefix.
Platform::Error failure(Failure f, std::string_view detail);

// The hosts the feature talks to. Constants in the product; tests point them
// at loopback servers (`updateService` there may be "http://127.0.0.1:<port>").
struct Endpoints {
    // Scheme and authority of the update service that hands out packages.
    std::string updateService = "https://clients2.google.com";
    // The update service's product code for Chrome extension packages.
    std::string productCode = "chromecrx";
    // The store site whose detail pages get the add button.
    std::string storeSiteHost = "chromewebstore.google.com";
};
const Endpoints& endpoints();
void setEndpoints(Endpoints endpoints);

// Packages, and the archives in them, above this many bytes are refused.
inline constexpr uint64_t MaxPackageSize = 256ull * 1024 * 1024;

// Every byte as two letters a to p (high half first): 16 bytes give an id.
std::string extensionID(std::string_view bytes);

// The update service's address of the package of `id` (not checked).
std::string downloadURL(std::string_view id);

// Downloads the package of `id` over HTTP(S), following redirects.
Platform::Task<Platform::Result<std::string>> download(std::string id);

// Checks a CRX3 package for `id`: its signed id must be `id`, and the proof
// whose key that id names must verify. Returns the ZIP archive inside, a view
// into `package`. Fails with a `Failure` or with `Proto::Error::Malformed`.
Platform::Result<std::string_view> verifyCRX(std::string_view package, std::string_view id);

// The raw key inside a DER SubjectPublicKeyInfo (the bit string's content
// after its unused-bits byte, which must be 0), a view into `spki`; nothing
// when the structure does not read.
std::optional<std::string_view> keyFromSPKI(std::string_view spki);

// Caps on what an archive may unpack to.
struct UnpackLimits {
    uint64_t totalSize = 512ull * 1024 * 1024;
    size_t entries = 20'000;
    size_t pathLength = 1024;
};

// Unpacks a ZIP archive held in memory into `folder` (made, mode 0700, when
// missing). Only regular files and folders are written, all inside `folder`:
// absolute paths, ".." components, links and devices are refused, as are
// archives past the caps. Fails with `Failure::Unpack`.
Platform::Result<void> unpack(std::string_view archive, const std::filesystem::path& folder,
                              const UnpackLimits& limits = {});

// Makes, exclusively and with mode 0700, a new staging folder
// "store-<id>-<UUID>" in `parent` (the user's temporary folder by default).
Platform::Result<std::filesystem::path> makeStagingFolder(std::string_view id,
                                                          const std::filesystem::path& parent = {});

// Moves `from` to `to` by renaming, or by copying and deleting when the two
// lie on different file systems.
Platform::Result<void> moveFolder(const std::filesystem::path& from, const std::filesystem::path& to);

namespace Proto {
enum class Error { Malformed = 1 };
// Its own domain, so callers can tell it apart; its text is what a person sees.
inline const char* errorDomain(Error) {
    return "Proto.Malformed";
}
inline const char* errorMessage(Error) {
    return "The download isn't a Chrome extension package.";
}
using Field = std::pair<int64_t, std::string_view>;
// The length-delimited fields of a protobuf message, in order, as views into
// `bytes`. Varint and fixed fields are skipped; a fixed field cut off by the
// end ends the reading without an error; groups are refused.
Platform::Result<std::vector<Field>> fields(std::string_view bytes);
} // namespace Proto

// The record file that earlier installs left inside the extension's folder.
// Nothing reads it as a mark any more: "Add Extension…" copies a folder with
// all its files, so a file inside it proves nothing.
inline constexpr std::string_view RecordFileName = "fenwix-chrome-web-store.json";
inline constexpr std::string_view ShimsFileName = "fenwix-chrome-shims.js";
inline constexpr std::string_view BackgroundFileName = "fenwix-background.js";

// The setting that turns the store feature on (the add button on store
// pages and native messaging); read anew on every use, off when absent.
inline constexpr std::string_view SettingKey = "chromeWebStoreExtensions";
bool isEnabled(const Platform::Settings* settings);

// A store extension id: 32 characters, each one of the letters a to p.
bool isValidID(std::string_view id);

// The compatibility script: Chrome's namespaces and events that the engine
// lacks, supplied in an inert form; everything the engine has passes through.
std::string_view shimScript();

// The script that loads the shims and then the worker `worker` (a path
// relative to the extension's folder); `isModule` for a module worker.
std::string backgroundScript(std::string_view worker, bool isModule);

// Writes the compatibility script into `folder` and rewrites its manifest so
// that the script runs before the extension's own background code.
Platform::Result<void> addShims(const std::filesystem::path& folder);

// Which extensions were installed from the store. Only the installer writes
// these records, one "<id>.json" each ({"id", "version", "installed"}), in a
// folder of their own beside the extensions folder: nothing an extension
// carries in its own files can make it a store extension.
namespace InstallRecords {
// "Chrome Web Store" beside `extensionsFolder`.
std::filesystem::path folderFor(const std::filesystem::path& extensionsFolder);
bool contains(const std::filesystem::path& records, std::string_view id);
// Writes the record of `id` atomically, dated by `installed` (UTC, whole seconds).
Platform::Result<void> write(const std::filesystem::path& records, std::string_view id,
                             std::string_view version, std::chrono::system_clock::time_point installed);
// Deletes the record of `id`; harmless when there is none.
void remove(const std::filesystem::path& records, std::string_view id);
// Brings the records up to date with the extensions folder. Once, on the
// first run without a records folder (a mark in the extensions folder
// remembers it), every earlier install's in-folder record that still fits
// its folder (its id the folder's name, its version the manifest's, the shims
// beside it) becomes a record here, and every in-folder record file is
// deleted; after that no file of an extension's folder is trusted again,
// also when the records folder is deleted later. A records folder that is a
// symbolic link, or not a folder, is never read, written or tidied through.
// Afterwards, and on every call, drops the records of extensions whose
// folder is gone.
void tidy(const std::filesystem::path& extensionsFolder);
} // namespace InstallRecords

} // namespace Fenwix::ChromeWebStore
