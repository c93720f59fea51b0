#pragma once

#include <gio/gio.h>

// A list model that holds only its length: each item is a plain object made
// when asked for, and the view that shows it reads the row's data by
// position from its own table. Changing the length tells the list that every
// item changed, so a list of ten thousand rows is refreshed without making
// ten thousand objects.
namespace Fenwix::CountListModel {

// A new model of no items (owned by the caller).
GListModel* create();
void setCount(GListModel* model, unsigned count);

} // namespace Fenwix::CountListModel
