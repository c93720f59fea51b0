#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "Support/TempDir.h"

// Puts a shell script named "fenwix" first on PATH for the fixture's life, so
// the links run a tool whose behaviour the test chooses.
class FakeTool {
  public:
    FakeTool() : m_oldPath(std::getenv("PATH") ? std::getenv("PATH") : "") {
        std::filesystem::create_directories(bin());
        ::setenv("PATH", (bin().string() + ":" + m_oldPath).c_str(), 1);
    }
    ~FakeTool() { ::setenv("PATH", m_oldPath.c_str(), 1); }
    FakeTool(const FakeTool&) = delete;
    FakeTool& operator=(const FakeTool&) = delete;

    // The script's body after "#!/bin/sh".
    void script(const std::string& body) const {
        auto file = bin() / "fenwix";
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        ::chmod(file.c_str(), 0755);
    }
    void remove() const { std::filesystem::remove(bin() / "fenwix"); }

    std::filesystem::path bin() const { return m_dir / "bin"; }
    std::filesystem::path operator/(const std::string& name) const { return m_dir / name; }

  private:
    TestSupport::TempDir m_dir;
    std::string m_oldPath;
};
