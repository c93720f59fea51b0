#include "Fenwix_Browser/Model/SetAsideText.h"

namespace Fenwix::SetAsideText {

namespace {

std::string shown(const std::filesystem::path& path, const std::filesystem::path& home) {
    const std::string text = path.string();
    const std::string prefix = home.string();
    if (!prefix.empty() && prefix != "/" && text.starts_with(prefix) && text.size() > prefix.size() &&
        text[prefix.size()] == '/')
        return "~" + text.substr(prefix.size());
    return text;
}

} // namespace

std::string body(const std::vector<Platform::Files::SetAside>& files, const std::filesystem::path& home) {
    std::string text;
    for (const auto& file : files) {
        if (!text.empty())
            text += "\n\n";
        text += file.what +
                " couldn't be read, and the browser goes on without it. What it held is kept in “" +
                shown(file.keptAs, home) + "”.";
    }
    return text;
}

} // namespace Fenwix::SetAsideText
