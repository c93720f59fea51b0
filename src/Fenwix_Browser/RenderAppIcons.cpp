// Draws the application's icons at build time: the mark on a rounded tile in
// each icon colour, as "AppIcons/<Title>.png" and "<Title>-Dark.png" (not for
// Kiwi, the application's own icon) and "AppIconPreviews/<Title>.png" (all
// eight) under the folder given as the one argument.

#include <cairomm/context.h>
#include <cairomm/surface.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>

#include "FenwixBrowserKit/Widgets/ClocheMark.h"
#include "Fenwix_Browser/Model/AccentChoice.h"
#include "Fenwix_Browser/Model/AppIconColor.h"

namespace {

using namespace Fenwix;
namespace fs = std::filesystem;

constexpr int IconSize = 256;
constexpr int PreviewSize = 128;

AccentColor colourOf(AppIconColor color) {
    // The icon colours share their names and values with the accent colours.
    return *Accent::color(*Accent::parse(AppIcon::rawValue(color)));
}

void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double side,
                      double radius) {
    cr->begin_new_sub_path();
    cr->arc(x + side - radius, y + radius, radius, -std::numbers::pi / 2, 0);
    cr->arc(x + side - radius, y + side - radius, radius, 0, std::numbers::pi / 2);
    cr->arc(x + radius, y + side - radius, radius, std::numbers::pi / 2, std::numbers::pi);
    cr->arc(x + radius, y + radius, radius, std::numbers::pi, 3 * std::numbers::pi / 2);
    cr->close_path();
}

bool draw(AppIconColor color, bool dark, int size, const fs::path& file) {
    auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, size, size);
    auto cr = Cairo::Context::create(surface);
    const AccentColor c = colourOf(color);
    const double margin = size * 0.06;
    const double side = size - 2 * margin;
    roundedRectangle(cr, margin, margin, side, side * 0.22);
    if (dark) {
        // The dark variant: a near-black tile with the mark in the colour.
        cr->set_source_rgb(0.12, 0.12, 0.13);
    } else {
        cr->set_source_rgb(c.red / 255.0, c.green / 255.0, c.blue / 255.0);
    }
    cr->fill();
    const auto g = ClocheMark::geometry(side * 0.62, side * 0.62);
    const double offset = margin + side * 0.19;
    if (dark)
        cr->set_source_rgb(c.red / 255.0, c.green / 255.0, c.blue / 255.0);
    else
        cr->set_source_rgb(1, 1, 1);
    cr->set_line_width(g.lineWidth);
    cr->arc(offset + g.centerX, offset + g.centerY, g.outerRadius, 0, 2 * std::numbers::pi);
    cr->stroke();
    cr->arc(offset + g.centerX, offset + g.centerY, g.innerRadius, 0, 2 * std::numbers::pi);
    cr->stroke();
    cr->arc(offset + g.centerX, offset + g.centerY, g.dotRadius, 0, 2 * std::numbers::pi);
    cr->fill();
    surface->write_to_png(file.string());
    return fs::exists(file);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out / "AppIcons");
    fs::create_directories(out / "AppIconPreviews");
    for (auto color : AppIcon::All) {
        const std::string title = AppIcon::title(color);
        if (!draw(color, false, PreviewSize, out / "AppIconPreviews" / (title + ".png")))
            return 1;
        if (color == AppIconColor::Kiwi)
            continue;
        if (!draw(color, false, IconSize, out / "AppIcons" / (title + ".png")) ||
            !draw(color, true, IconSize, out / "AppIcons" / (title + "-Dark.png")))
            return 1;
    }
    return 0;
}
