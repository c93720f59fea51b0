#include "FenwixBrowserKit/BrowserWindow/ToolsRow.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <memory>

#include "Support/MainLoop.h"

namespace Fenwix {
namespace {

// Counts GTK's critical warnings while it lives.
class GtkCriticals {
  public:
    GtkCriticals() {
        m_handler = g_log_set_handler(
            "Gtk", G_LOG_LEVEL_CRITICAL,
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) { ++*static_cast<int*>(count); },
            &m_count);
    }
    ~GtkCriticals() { g_log_remove_handler("Gtk", m_handler); }
    int count() const { return m_count; }

  private:
    int m_count = 0;
    guint m_handler = 0;
};

// The row holds views that belong to others (DevTools, the server pane): when
// its window goes, it gives them back and goes without a word, however GTK
// ends it.
TEST(ToolsRowTest, GoingWithItsWindowGivesItsViewsBackQuietly) {
    GtkWidget* devTools = g_object_ref_sink(gtk_label_new("DevTools"));
    GtkWidget* pane = g_object_ref_sink(gtk_label_new("Server pane"));
    {
        GtkCriticals criticals;
        auto window = std::make_unique<Gtk::Window>();
        auto* row = Gtk::make_managed<ToolsRow>();
        row->append(devTools);
        row->append(pane);
        window->set_child(*row);
        window->present();
        TestSupport::runPending();
        ASSERT_EQ(gtk_widget_get_parent(devTools), GTK_WIDGET(row->gobj()));

        window.reset();
        TestSupport::runPending();
        EXPECT_EQ(criticals.count(), 0);
    }
    EXPECT_EQ(gtk_widget_get_parent(devTools), nullptr);
    EXPECT_EQ(gtk_widget_get_parent(pane), nullptr);
    g_object_unref(devTools);
    g_object_unref(pane);
}

} // namespace
} // namespace Fenwix
