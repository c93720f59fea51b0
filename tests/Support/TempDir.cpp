#include "Support/TempDir.h"

#include <cstdlib>
#include <stdexcept>

namespace TestSupport {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fenwix-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

PrivateXdgDirs::PrivateXdgDirs() {
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) {
        m_hadConfig = true;
        m_oldConfig = v;
    }
    if (const char* v = std::getenv("XDG_DATA_HOME")) {
        m_hadData = true;
        m_oldData = v;
    }
    ::setenv("XDG_CONFIG_HOME", (m_root.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_root.path() / "data").c_str(), 1);
}

PrivateXdgDirs::~PrivateXdgDirs() {
    if (m_hadConfig)
        ::setenv("XDG_CONFIG_HOME", m_oldConfig.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    if (m_hadData)
        ::setenv("XDG_DATA_HOME", m_oldData.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

} // namespace TestSupport
