#include "FenwixBrowserKit/Widgets/SymbolIcons.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace Fenwix {
namespace {

// Every symbol the views name must resolve to an icon the installed theme draws.
TEST(SymbolIcons, EverySymbolOfTheViewsIsInTheTheme) {
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    for (const char* symbol :
         {"arrow.down.circle", "doc.fill", "doc", "exclamationmark.triangle.fill", "xmark.circle",
          "xmark.circle.fill", "magnifyingglass", "arrow.clockwise", "xmark", "chevron.left", "chevron.right",
          "chevron.up", "chevron.down", "safari", "globe", "square.and.arrow.up", "star.fill", "network",
          "clock", "square.on.square", "lock.fill", "exclamationmark.triangle", "eye.slash.fill",
          "checkmark.circle.fill", "exclamationmark.bubble.fill",
          // The dev browser view, its controls and the agent views.
          "pause.circle.fill", "pause.circle", "circle.fill", "eye.fill", "sparkles", "list.bullet", "iphone",
          "ipad", "laptopcomputer", "desktopcomputer", "moon.fill", "sun.max.fill", "circle.lefthalf.filled",
          "server.rack", "wrench.and.screwdriver", "rectangle.bottomhalf.inset.filled",
          "rectangle.lefthalf.inset.filled", "rectangle.righthalf.inset.filled", "macwindow.on.rectangle",
          "checkmark", "nosign", "desktopcomputer.trianglebadge.exclamationmark",
          // The favorites and history views.
          "book", "folder", "folder.fill", "folder.badge.plus", "list.star", "star", "star.slash",
          // The remote page's status strip.
          "dot.radiowaves.left.and.right",
          // The tab strip and the tab list.
          "plus", "eye.slash"}) {
        SCOPED_TRACE(symbol);
        auto icon = SymbolIcons::lookup(symbol);
        ASSERT_TRUE(icon.has_value());
        EXPECT_TRUE(gtk_icon_theme_has_icon(theme, icon->c_str())) << *icon;
        EXPECT_EQ(SymbolIcons::iconName(symbol), *icon);
    }
}

TEST(SymbolIcons, UnknownSymbolShowsTheMissingIcon) {
    EXPECT_FALSE(SymbolIcons::lookup("no.such.symbol").has_value());
    EXPECT_EQ(SymbolIcons::iconName("no.such.symbol"), "image-missing");
    EXPECT_FALSE(SymbolIcons::lookup("").has_value());
}

} // namespace
} // namespace Fenwix
