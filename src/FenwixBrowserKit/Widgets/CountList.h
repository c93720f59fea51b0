#pragma once

#include <gio/gio.h>

// A list model that holds only its length: each item is a plain object that
// stands for its position, made when first asked for, and the view that
// shows it reads the row's data by position from its own table. Changing the
// length tells the list that every item changed, so a list of ten thousand
// rows is refreshed without making ten thousand objects; the rows on screen
// keep their widgets, and the view fills them again itself.
namespace Fenwix::CountList {

// A new model of no items (owned by the caller).
GListModel* create();
void setCount(GListModel* model, unsigned count);

} // namespace Fenwix::CountList
