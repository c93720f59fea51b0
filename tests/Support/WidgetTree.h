#pragma once

#include <gtkmm/button.h>
#include <gtkmm/widget.h>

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

} // namespace TestSupport
