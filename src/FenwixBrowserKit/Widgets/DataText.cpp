#include "FenwixBrowserKit/Widgets/DataText.h"

#include <adwaita.h>
#include <gtkmm/label.h>

#include <algorithm>

namespace Fenwix::DataText {

namespace {

GtkWidget* withClass(GtkWidget* widget, const char* name) {
    if (gtk_widget_has_css_class(widget, name))
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = withClass(child, name))
            return found;
    }
    return nullptr;
}

// What a label without a width of its own asks for at most: the text of a
// sheet's line.
constexpr int WidthChars = 50;
// The most characters a line of a bounded label can show, narrow ones too.
constexpr size_t CharactersPerLine = 200;

} // namespace

void bound(GtkLabel* label, int lines) {
    // Wrapped or cut, a label still asks for the width of its whole text.
    if (gtk_label_get_max_width_chars(label) < 0)
        gtk_label_set_max_width_chars(label, WidthChars);
    gtk_label_set_wrap(label, TRUE);
    // A word longer than the line breaks between its characters instead of
    // widening the label to its own length.
    gtk_label_set_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
    gtk_label_set_lines(label, lines);
}

void bound(Gtk::Label& label, int lines) {
    bound(label.gobj(), lines);
}

std::string firstLines(std::string_view text, int lines) {
    // More characters than the lines can show only cost time: Pango lays out
    // and measures the whole text, however little of it the label shows.
    const size_t most = static_cast<size_t>(std::max(lines, 1)) * CharactersPerLine;
    size_t end = 0;
    size_t characters = 0;
    int line = 0;
    for (; end < text.size(); ++end) {
        const auto byte = static_cast<unsigned char>(text[end]);
        if ((byte & 0xC0) == 0x80)
            continue; // inside a character
        if (characters == most)
            break;
        ++characters;
        if (byte == '\n' && ++line == lines)
            break;
    }
    if (end == text.size())
        return std::string(text);
    // The line ends before the cut go with it.
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r'))
        --end;
    return std::string(text.substr(0, end)) + "\u2026";
}

void setText(Gtk::Label& label, std::string_view text, int lines) {
    bound(label, lines);
    label.set_text(firstLines(text, lines));
}

void boundMessage(AdwMessageDialog* dialog, int headingLines, int bodyLines) {
    // libadwaita keeps its heading and body labels, in that order, in the
    // box of style class "message-area", and offers no way to limit them.
    GtkWidget* area = withClass(GTK_WIDGET(dialog), "message-area");
    if (!area)
        return;
    int index = 0;
    for (GtkWidget* child = gtk_widget_get_first_child(area); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (!GTK_IS_LABEL(child))
            continue;
        bound(GTK_LABEL(child), index == 0 ? headingLines : bodyLines);
        ++index;
    }
}

} // namespace Fenwix::DataText
