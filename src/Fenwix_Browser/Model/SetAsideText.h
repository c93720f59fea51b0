#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Files.h"

// What the person reads about files the browser could not read and set
// aside: what each held, and where it is kept.
namespace Fenwix::SetAsideText {

inline constexpr const char* Heading = "Some Data Couldn't Be Read";

// One paragraph per file, in the order given. Paths under `home` start with "~".
std::string body(const std::vector<Platform::Files::SetAside>& files, const std::filesystem::path& home);

} // namespace Fenwix::SetAsideText
