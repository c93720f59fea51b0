#pragma once

#include <gtkmm/button.h>
#include <gtkmm/widget.h>

#include <algorithm>
#include <string>
#include <vector>

namespace TestSupport {

// Clicks a button as the view sees a click, without the press animation of
// activate() that delays "clicked".
inline void click(Gtk::Button& button) {
    g_signal_emit_by_name(button.gobj(), "clicked");
}

// Every descendant of `widget`, depth first, that is a T.
template <typename T> std::vector<T*> find(Gtk::Widget& widget) {
    std::vector<T*> out;
    std::vector<Gtk::Widget*> pending{&widget};
    while (!pending.empty()) {
        Gtk::Widget* next = pending.back();
        pending.pop_back();
        if (auto* match = dynamic_cast<T*>(next); match && next != &widget)
            out.push_back(match);
        std::vector<Gtk::Widget*> kids;
        for (auto* child = next->get_first_child(); child; child = child->get_next_sibling())
            kids.push_back(child);
        pending.insert(pending.end(), kids.rbegin(), kids.rend());
    }
    return out;
}

// The first widget of `type` under `widget`, depth first.
inline GtkWidget* findOfType(GtkWidget* widget, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type))
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (auto* found = findOfType(child, type))
            return found;
    }
    return nullptr;
}

// Every label text under `widget`, depth first.
inline void collectLabels(GtkWidget* widget, std::vector<std::string>& out) {
    if (GTK_IS_LABEL(widget))
        out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child))
        collectLabels(child, out);
}
inline std::vector<std::string> labels(Gtk::Widget& widget) {
    std::vector<std::string> out;
    collectLabels(widget.gobj(), out);
    return out;
}
inline bool hasLabel(Gtk::Widget& widget, const std::string& text) {
    auto all = labels(widget);
    return std::find(all.begin(), all.end(), text) != all.end();
}

} // namespace TestSupport
