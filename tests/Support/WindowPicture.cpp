#include "Support/WindowPicture.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "Platform/GLibPtr.h"
#include "Support/MainLoop.h"

namespace TestSupport {

void saveWindowPicture(GtkWidget* window, const std::string& name) {
    const char* folder = std::getenv("FENWIX_VIEWS_SNAPSHOT");
    if (!folder)
        return;
    runFor(std::chrono::milliseconds(300));
    auto paintable = Platform::adoptGRef(gtk_widget_paintable_new(window));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable.get(), snapshot, gtk_widget_get_width(window),
                           gtk_widget_get_height(window));
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    ASSERT_TRUE(node) << "nothing drawn for " << name;
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
    auto texture = Platform::adoptGRef(gsk_renderer_render_texture(renderer, node, nullptr));
    gsk_render_node_unref(node);
    EXPECT_TRUE(gdk_texture_save_to_png(texture.get(), (std::filesystem::path(folder) / name).c_str()));
}

} // namespace TestSupport
