#include "FenwixBrowserKit/Help/HelpLibrary.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "Platform/Files.h"
#include "Platform/Unicode.h"

namespace Fenwix {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view FolderName = "HelpDocs";
constexpr std::string_view InstalledResources = "../share/fenwix-browser";

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end())
        throw std::invalid_argument(key);
    return *found;
}

std::string stringMember(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = member(object, key);
    if (!value.is_string())
        throw std::invalid_argument(key);
    return value.get<std::string>();
}

const nlohmann::json& arrayMember(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = member(object, key);
    if (!value.is_array())
        throw std::invalid_argument(key);
    return value;
}

std::vector<HelpSection> decodeManifest(const std::string& bytes) {
    nlohmann::json manifest = nlohmann::json::parse(bytes);
    if (!manifest.is_object())
        throw std::invalid_argument("manifest");
    std::vector<HelpSection> sections;
    for (const nlohmann::json& section : arrayMember(manifest, "sections")) {
        if (!section.is_object())
            throw std::invalid_argument("section");
        HelpSection decoded{stringMember(section, "title"), {}};
        for (const nlohmann::json& page : arrayMember(section, "pages")) {
            if (!page.is_object())
                throw std::invalid_argument("page");
            HelpPage entry{stringMember(page, "slug"), stringMember(page, "title"), {}};
            auto desc = page.find("desc");
            if (desc != page.end() && !desc->is_null()) {
                if (!desc->is_string())
                    throw std::invalid_argument("desc");
                entry.desc = desc->get<std::string>();
            }
            decoded.pages.push_back(std::move(entry));
        }
        sections.push_back(std::move(decoded));
    }
    return sections;
}

} // namespace

HelpLibrary::HelpLibrary(fs::path folder, Reader reader)
    : m_folder(std::move(folder)), m_reader(std::move(reader)) {}

HelpLibrary& HelpLibrary::shared() {
    static HelpLibrary library(defaultFolder());
    return library;
}

fs::path HelpLibrary::defaultFolder() {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error && !exe.empty()) {
        fs::path installed = exe.parent_path() / InstalledResources / FolderName;
        if (fs::is_directory(installed, error))
            return installed;
    }
#ifdef FENWIX_HELP_BUILD_RESOURCES
    return fs::path(FENWIX_HELP_BUILD_RESOURCES) / FolderName;
#else
    return fs::path(InstalledResources) / FolderName;
#endif
}

std::optional<std::string> HelpLibrary::readFile(const fs::path& path) {
    auto text = Platform::Files::read(path, MaxPageBytes);
    if (!text)
        return std::nullopt;
    return std::move(text).value();
}

void HelpLibrary::load() {
    if (m_loaded)
        return;
    m_loaded = true;
    auto bytes = m_reader(m_folder / "manifest.json");
    if (!bytes || bytes->size() > MaxManifestBytes)
        return;
    try {
        m_sections = decodeManifest(*bytes);
    } catch (const std::exception&) {
        m_sections.clear();
    }
    for (const HelpSection& section : m_sections)
        m_allPages.insert(m_allPages.end(), section.pages.begin(), section.pages.end());
}

const std::vector<HelpSection>& HelpLibrary::sections() {
    load();
    return m_sections;
}

const std::vector<HelpPage>& HelpLibrary::allPages() {
    load();
    return m_allPages;
}

std::optional<HelpPage> HelpLibrary::page(std::string_view slug) {
    for (const HelpPage& page : allPages()) {
        if (page.slug == slug)
            return page;
    }
    return std::nullopt;
}

std::optional<fs::path> HelpLibrary::pagePath(const std::string& slug) const {
    // A slug names a file inside the help folder, never a path out of it.
    if (slug.empty() || slug.find('/') != std::string::npos || slug.find('\0') != std::string::npos ||
        slug == "." || slug == "..")
        return std::nullopt;
    return m_folder / (slug + ".md");
}

std::string HelpLibrary::markdown(const std::string& slug) {
    if (auto cached = m_markdownCache.find(slug); cached != m_markdownCache.end()) {
        touch(slug);
        return cached->second;
    }
    auto path = pagePath(slug);
    if (!path)
        return {};
    auto text = m_reader(*path);
    // The reader may be another's: the bound holds whoever read the file.
    if (!text || text->size() > MaxPageBytes || !Platform::Unicode::isValidUtf8(*text))
        return {};
    return keep(m_markdownCache, slug, std::move(*text));
}

std::string HelpLibrary::lowercasedMarkdown(const std::string& slug) {
    if (auto cached = m_lowercasedCache.find(slug); cached != m_lowercasedCache.end()) {
        touch(slug);
        return cached->second;
    }
    std::string text = markdown(slug);
    // Only a text that was read is kept, so a missing page is looked for again.
    if (!m_markdownCache.contains(slug))
        return Platform::Unicode::lowercased(text);
    return keep(m_lowercasedCache, slug, Platform::Unicode::lowercased(text));
}

std::optional<uintmax_t> HelpLibrary::oversizedPage(const std::string& slug) const {
    auto path = pagePath(slug);
    if (!path)
        return std::nullopt;
    std::error_code error;
    const uintmax_t size = fs::file_size(*path, error);
    if (error || size <= MaxPageBytes)
        return std::nullopt;
    return size;
}

const std::string& HelpLibrary::keep(std::map<std::string, std::string, std::less<>>& cache,
                                     const std::string& slug, std::string text) {
    for (auto it = m_recent.begin(); it != m_recent.end() && m_cachedBytes + text.size() > MaxCachedBytes;) {
        if (*it == slug) {
            ++it;
            continue;
        }
        for (auto* other : {&m_markdownCache, &m_lowercasedCache}) {
            if (auto found = other->find(*it); found != other->end()) {
                m_cachedBytes -= found->second.size();
                other->erase(found);
            }
        }
        it = m_recent.erase(it);
    }
    m_cachedBytes += text.size();
    touch(slug);
    return cache.insert_or_assign(slug, std::move(text)).first->second;
}

void HelpLibrary::touch(const std::string& slug) {
    if (auto it = std::find(m_recent.begin(), m_recent.end(), slug); it != m_recent.end())
        m_recent.erase(it);
    m_recent.push_back(slug);
}

} // namespace Fenwix
