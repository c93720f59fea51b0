#pragma once

#include <filesystem>
#include <functional>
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
class HelpLibrary {
  public:
    // The whole file, or none when it is missing or unreadable.
    using Reader = std::function<std::optional<std::string>(const std::filesystem::path&)>;

    explicit HelpLibrary(std::filesystem::path folder, Reader reader = readFile);

    // The application's help: "HelpDocs" among the application's resources.
    static HelpLibrary& shared();
    static std::filesystem::path defaultFolder();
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

  private:
    void load();

    std::filesystem::path m_folder;
    Reader m_reader;
    bool m_loaded = false;
    std::vector<HelpSection> m_sections;
    std::vector<HelpPage> m_allPages;
    std::map<std::string, std::string, std::less<>> m_markdownCache;
    std::map<std::string, std::string, std::less<>> m_lowercasedCache;
};

} // namespace Fenwix
