#pragma once

#include <filesystem>
#include <string>

namespace TestSupport {

// A fresh folder removed with its contents when the test ends.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

  private:
    std::filesystem::path m_path;
};

// Points $XDG_CONFIG_HOME and $XDG_DATA_HOME at a private TempDir for the
// fixture's life, so a test never touches the user's real folders.
class PrivateXdgDirs {
  public:
    PrivateXdgDirs();
    ~PrivateXdgDirs();
    const TempDir& root() const { return m_root; }

  private:
    TempDir m_root;
    std::string m_oldConfig;
    std::string m_oldData;
    bool m_hadConfig = false;
    bool m_hadData = false;
};

} // namespace TestSupport
