#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Fenwix {

struct HelpPage {
    std::string slug;
    std::string title;
    std::string desc;
    bool operator==(const HelpPage&) const = default;
};

struct HelpSection {
    std::string title;
    std::vector<HelpPage> pages;
    bool operator==(const HelpSection&) const = default;
};

// The built-in help, read only: a manifest ("manifest.json") that groups the
// pages into sections, and one Markdown file per page ("<slug>.md"), in the
// help folder. Nothing is read until asked for; whatever cannot be read is
// simply absent. Main thread only.
//
// What it holds is bounded where it is read: a file larger than its limit
// is not read at all (a page that large is no help page but a damaged or
// misplaced file, and the views would take hundreds of times its size), and
// the texts kept for later together stay under MaxCachedBytes.
class HelpLibrary {
  public:
    // The whole file, or none when it is missing, unreadable or larger than
    // MaxPageBytes.
    using Reader = std::function<std::optional<std::string>(const std::filesystem::path&)>;

    // The largest page file read: a thousand times the longest page shipped.
    static constexpr uintmax_t MaxPageBytes = 1024 * 1024;
    // The largest manifest read: every page it lists becomes a row of the sidebar.
    static constexpr uintmax_t MaxManifestBytes = 64 * 1024;
    // The most page text (as read, and lowercased for searching) kept for
    // later; past it the texts least recently asked for are read again
    // when next needed.
    static constexpr size_t MaxCachedBytes = 8 * 1024 * 1024;

    explicit HelpLibrary(std::filesystem::path folder, Reader reader = readFile);

    // The application's help: "HelpDocs" among the application's resources.
    static HelpLibrary& shared();
    static std::filesystem::path defaultFolder();
    // The file when it holds at most MaxPageBytes; a larger one is not read.
    static std::optional<std::string> readFile(const std::filesystem::path& path);

    // The manifest's sections, decoded on first use; empty when the manifest
    // is missing or anything in it is not as expected.
    const std::vector<HelpSection>& sections();
    const std::vector<HelpPage>& allPages();
    // The first page with exactly this slug.
    std::optional<HelpPage> page(std::string_view slug);
    // The page's text, "" when its file is missing, unreadable or not UTF-8.
    // A text once read is kept and returned from then on; a failure is not
    // kept, so the next call looks for the file again.
    std::string markdown(const std::string& slug);
    // The page's text lowercased, for searching: made once per text read.
    std::string lowercasedMarkdown(const std::string& slug);
    // The size of the page's file when it is too large to read (above
    // MaxPageBytes), so that the help can say why the page shows nothing.
    std::optional<uintmax_t> oversizedPage(const std::string& slug) const;
    // How many bytes of text the library keeps now.
    size_t cachedBytes() const { return m_cachedBytes; }

  private:
    void load();
    std::optional<std::filesystem::path> pagePath(const std::string& slug) const;
    // Keeps `text` under `slug` in `cache`, first letting go of the texts
    // asked for least recently while the whole would pass MaxCachedBytes.
    const std::string& keep(std::map<std::string, std::string, std::less<>>& cache, const std::string& slug,
                            std::string text);
    void touch(const std::string& slug);

    std::filesystem::path m_folder;
    Reader m_reader;
    bool m_loaded = false;
    std::vector<HelpSection> m_sections;
    std::vector<HelpPage> m_allPages;
    std::map<std::string, std::string, std::less<>> m_markdownCache;
    std::map<std::string, std::string, std::less<>> m_lowercasedCache;
    // The slugs of the kept texts, least recently asked for first.
    std::list<std::string> m_recent;
    size_t m_cachedBytes = 0;
};

} // namespace Fenwix
