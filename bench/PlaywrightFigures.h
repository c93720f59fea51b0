// Playwright driving Chromium on the same page, measured in the same run as
// the benchmark beside it, when Debian's Chromium and the pinned
// playwright-core are installed (bench/playwright/setup installs both; the
// test command never does). Without them the benchmarks report the figures
// measured once on this machine instead, under "_ref" names.
#pragma once

#include <gio/gio.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "Platform/GLibPtr.h"
#include "Platform/Json.h"

namespace PlaywrightFigures {

// Whether the comparison can run here; says why not on stderr once.
inline bool available() {
    static const bool found = [] {
        const char* chromium = std::getenv("CHROMIUM");
        std::filesystem::path browser = chromium ? chromium : "/usr/bin/chromium";
        std::filesystem::path package =
            std::filesystem::path(FENWIX_PLAYWRIGHT_DIR) / "node_modules" / "playwright-core";
        Platform::GOwnedString node(g_find_program_in_path("node"));
        if (std::filesystem::exists(browser) && std::filesystem::exists(package) && node)
            return true;
        std::fprintf(stderr, "Playwright is not set up (bench/playwright/setup installs Chromium and "
                             "playwright-core): the \"_ref\" figures were measured once on this machine.\n");
        return false;
    }();
    return found;
}

// One run of bench/playwright/measure.mjs in `mode` on `target` (a page
// file or an address); its figures, or absent when the run failed.
inline std::optional<Platform::Json::Value> run(const std::string& mode, const std::string& target,
                                                int width) {
    std::optional<Platform::Json::Value> figures;
    std::string script = std::string(FENWIX_PLAYWRIGHT_DIR) + "/measure.mjs";
    std::string widthText = std::to_string(width);
    std::vector<const char*> args{"node",         script.c_str(),    mode.c_str(),
                                  target.c_str(), widthText.c_str(), nullptr};
    GError* error = nullptr;
    auto process =
        Platform::adoptGRef(g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error));
    char* output = nullptr;
    if (process && g_subprocess_communicate_utf8(process.get(), nullptr, nullptr, &output, nullptr, &error) &&
        g_subprocess_get_if_exited(process.get()) && g_subprocess_get_exit_status(process.get()) == 0 &&
        output) {
        if (auto parsed = Platform::Json::parse(output); parsed && parsed->is_object())
            figures = std::move(*parsed);
    }
    if (!figures)
        std::fprintf(stderr, "Playwright's %s run failed%s%s\n", mode.c_str(), error ? ": " : "",
                     error ? error->message : "");
    g_free(output);
    g_clear_error(&error);
    return figures;
}

// Runs one measurement of bench/playwright/measure.mjs on `html` and answers
// its figures; absent when it is not set up or the run failed. Google
// Benchmark calls a benchmark more than once while it settles the number of
// iterations, so each mode and width is measured once per process.
inline std::optional<Platform::Json::Value> measure(const std::string& mode, const std::string& html,
                                                    int width = 1280) {
    if (!available())
        return std::nullopt;
    static std::map<std::pair<std::string, int>, std::optional<Platform::Json::Value>> measured;
    auto key = std::make_pair(mode, width);
    if (auto found = measured.find(key); found != measured.end())
        return found->second;
    auto& figures = measured[key];
    auto page = std::filesystem::temp_directory_path() /
                ("fenwix-playwright-" + std::to_string(::getpid()) + ".html");
    {
        std::ofstream out(page, std::ios::binary);
        out << html;
        if (!out.flush())
            return std::nullopt;
    }
    figures = run(mode, page.string(), width);
    std::filesystem::remove(page);
    return figures;
}

// The same on a page Chromium loads from `url` (a site of its own on loopback).
inline std::optional<Platform::Json::Value> measureAt(const std::string& mode, const std::string& url) {
    if (!available())
        return std::nullopt;
    return run(mode, url, 1280);
}

// One number of the figures, or `fallback`.
inline double number(const std::optional<Platform::Json::Value>& figures, const char* key, double fallback) {
    if (!figures || !figures->contains(key) || !(*figures)[key].is_number())
        return fallback;
    return (*figures)[key].get<double>();
}

} // namespace PlaywrightFigures
