#pragma once

// Text that comes from outside (a Mac's name, a page's message, a server's
// reason, an extension's name) shown in a sheet or a dialog: wrapped
// anywhere, inside a long word too, and cut with an ellipsis after a few
// lines, so that however long it is the sheet keeps its width and stays
// within the screen.

#include <string>
#include <string_view>

typedef struct _GtkLabel GtkLabel;
typedef struct _AdwMessageDialog AdwMessageDialog;

namespace Gtk {
class Label;
}

namespace Fenwix::DataText {

// Wraps `label` within its width and shows at most `lines` lines of each
// of its paragraphs; a label without a width of its own asks for no more
// than a sheet's.
void bound(GtkLabel* label, int lines);
void bound(Gtk::Label& label, int lines);

// The first `lines` paragraphs of `text`, and no more characters than
// `lines` lines can show, the rest cut with an ellipsis: a label limits the
// lines of each paragraph, not how many there are, and lays out all of its
// text whatever it shows.
std::string firstLines(std::string_view text, int lines);

// Shows `text` in a bounded label: at most `lines` lines in all.
void setText(Gtk::Label& label, std::string_view text, int lines);

// The same for a message dialog's heading and body, which are data texts
// when a page or a feed gives them (set them through firstLines).
void boundMessage(AdwMessageDialog* dialog, int headingLines, int bodyLines);

} // namespace Fenwix::DataText
