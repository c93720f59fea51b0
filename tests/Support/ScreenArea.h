#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "Support/MainLoop.h"

namespace TestSupport {

// The first monitor's size: no window may ask for more.
inline GdkRectangle screenArea() {
    GListModel* monitors = gdk_display_get_monitors(gdk_display_get_default());
    auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    g_object_unref(monitor);
    return area;
}

// A window once shown: its size, and the least and the natural size it asks
// for, against the screen's.
inline void expectWithinTheScreen(GtkWidget* window) {
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(window) && gtk_widget_get_width(window) > 0; },
                         10s, "the window shown"));
    const GdkRectangle area = screenArea();
    int minimumWidth = 0, naturalWidth = 0, minimumHeight = 0, naturalHeight = 0;
    gtk_widget_measure(window, GTK_ORIENTATION_HORIZONTAL, -1, &minimumWidth, &naturalWidth, nullptr,
                       nullptr);
    gtk_widget_measure(window, GTK_ORIENTATION_VERTICAL, gtk_widget_get_width(window), &minimumHeight,
                       &naturalHeight, nullptr, nullptr);
    EXPECT_LE(gtk_widget_get_width(window), area.width);
    EXPECT_LE(gtk_widget_get_height(window), area.height);
    EXPECT_LE(minimumWidth, area.width);
    EXPECT_LE(naturalWidth, area.width);
    EXPECT_LE(minimumHeight, area.height);
    EXPECT_LE(naturalHeight, area.height);
}

} // namespace TestSupport
