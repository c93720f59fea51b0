#include "FenwixBrowserKit/Help/HelpLibrary.h"

#include <nlohmann/json.hpp>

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
    auto text = Platform::Files::read(path);
    if (!text)
        return std::nullopt;
    return std::move(text).value();
}

void HelpLibrary::load() {
    if (m_loaded)
        return;
    m_loaded = true;
    auto bytes = m_reader(m_folder / "manifest.json");
    if (!bytes)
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

std::string HelpLibrary::markdown(const std::string& slug) {
    if (auto cached = m_markdownCache.find(slug); cached != m_markdownCache.end())
        return cached->second;
    // A slug names a file inside the help folder, never a path out of it.
    if (slug.empty() || slug.find('/') != std::string::npos || slug.find('\0') != std::string::npos ||
        slug == "." || slug == "..")
        return {};
    auto text = m_reader(m_folder / (slug + ".md"));
    if (!text || !Platform::Unicode::isValidUtf8(*text))
        return {};
    return m_markdownCache.emplace(slug, std::move(*text)).first->second;
}

} // namespace Fenwix

namespace Fenwix {

std::string HelpLibrary::lowercasedMarkdown(const std::string& slug) {
    if (auto cached = m_lowercasedCache.find(slug); cached != m_lowercasedCache.end())
        return cached->second;
    std::string text = markdown(slug);
    // Only a text that was read is kept, so a missing page is looked for again.
    if (!m_markdownCache.contains(slug))
        return Platform::Unicode::lowercased(text);
    return m_lowercasedCache.emplace(slug, Platform::Unicode::lowercased(text)).first->second;
}

} // namespace Fenwix
