#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "FenwixBrowserKit/Extensions/WebExtension.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "Platform/Files.h"

namespace fs = std::filesystem;

namespace Fenwix {

void WebExtensions::StoreInstall::discard() const {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

std::vector<std::string> WebExtensions::hosts(const std::vector<MatchPattern>& patterns) {
    std::vector<std::string> result;
    for (const auto& pattern : patterns)
        if (!pattern.host().empty())
            result.push_back(pattern.host());
    return result;
}

Platform::Result<WebExtensions::StoreInstall> WebExtensions::describeStaged(const std::string& id,
                                                                            const fs::path& folder) {
    auto extension = WebExtension::load(folder);
    TRY(extension);
    StoreInstall install;
    install.id = id;
    install.folder = folder;
    const auto& patterns = extension->allRequestedMatchPatterns();
    bool everything = std::any_of(patterns.begin(), patterns.end(), [](const MatchPattern& p) {
        return p.matchesAllURLs() || p.matchesAllHosts();
    });
    if (everything) {
        install.sites = {"All websites"};
    } else {
        auto all = hosts(patterns);
        std::set<std::string> distinct(all.begin(), all.end());
        install.sites.assign(distinct.begin(), distinct.end());
    }
    install.name = extension->displayName().value_or(id);
    install.version = extension->displayVersion();
    install.permissions.assign(extension->requestedPermissions().begin(),
                               extension->requestedPermissions().end());
    std::sort(install.permissions.begin(), install.permissions.end());
    return install;
}

Platform::Task<Platform::Result<WebExtensions::StoreInstall>>
WebExtensions::prepareStoreInstall(std::string id, fs::path stagingParent) {
    auto package = co_await ChromeWebStore::download(id);
    CO_TRY(package);
    auto archive = ChromeWebStore::verifyCRX(*package, id);
    CO_TRY(archive);
    auto folder = ChromeWebStore::makeStagingFolder(id, stagingParent);
    CO_TRY(folder);
    auto unpacked = ChromeWebStore::unpack(*archive, *folder);
    CO_TRY(unpacked);
    co_return describeStaged(id, *folder);
}

Platform::Result<void> WebExtensions::installFromStore(const StoreInstall& install,
                                                       const Platform::Clock& clock) {
    // The id names the folder that is replaced: only a store id is taken.
    if (!ChromeWebStore::isValidID(install.id))
        return ChromeWebStore::Failure::BadID;
    fs::path destination = m_directory / install.id;
    if (m_contexts.contains(install.id))
        remove(install.id);
    // Whatever the folder held before is no store install any more; an
    // install that fails below leaves an ordinary extension.
    ChromeWebStore::InstallRecords::remove(m_records, install.id);
    std::error_code ec;
    fs::remove_all(destination, ec);
    fs::create_directories(m_directory, ec);
    if (ec)
        return Platform::errorOf(Platform::Files::FileError::Failed, ec.message());
    auto moved = ChromeWebStore::moveFolder(install.folder, destination);
    TRY(moved);
    auto shimmed = ChromeWebStore::addShims(destination);
    TRY(shimmed);
    // The package may carry a file of the old record's name: it means nothing.
    fs::remove(destination / ChromeWebStore::RecordFileName, ec);
    auto written = ChromeWebStore::InstallRecords::write(m_records, install.id, install.version.value_or(""),
                                                         clock.date());
    TRY(written);
    load(destination);
    return {};
}

} // namespace Fenwix
