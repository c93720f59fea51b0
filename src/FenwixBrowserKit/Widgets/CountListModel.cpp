#include "FenwixBrowserKit/Widgets/CountListModel.h"

#include <vector>

#include "Platform/GLibPtr.h"

struct FenwixCountModel {
    GObject parent;
    unsigned count;
    // One object per position, kept: a list that finds the same object at a
    // position after a change keeps that row's widget instead of making a new one.
    std::vector<Platform::GRef<GObject>>* items;
};
struct FenwixCountModelClass {
    GObjectClass parent;
};

static void fenwix_count_model_iface_init(GListModelInterface* iface);

G_DEFINE_TYPE_WITH_CODE(FenwixCountModel, fenwix_count_model, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL, fenwix_count_model_iface_init))

static void finalize(GObject* object) {
    auto* self = reinterpret_cast<FenwixCountModel*>(object);
    delete self->items;
    G_OBJECT_CLASS(fenwix_count_model_parent_class)->finalize(object);
}

static void fenwix_count_model_class_init(FenwixCountModelClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = finalize;
}
static void fenwix_count_model_init(FenwixCountModel* self) {
    self->count = 0;
    self->items = new std::vector<Platform::GRef<GObject>>();
}

static GType itemType(GListModel*) {
    return G_TYPE_OBJECT;
}
static unsigned itemCount(GListModel* model) {
    return reinterpret_cast<FenwixCountModel*>(model)->count;
}
static gpointer item(GListModel* model, unsigned position) {
    auto* self = reinterpret_cast<FenwixCountModel*>(model);
    if (position >= self->count)
        return nullptr;
    while (self->items->size() <= position)
        self->items->push_back(Platform::adoptGRef(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr))));
    return g_object_ref((*self->items)[position].get());
}

static void fenwix_count_model_iface_init(GListModelInterface* iface) {
    iface->get_item_type = itemType;
    iface->get_n_items = itemCount;
    iface->get_item = item;
}

namespace Fenwix::CountListModel {

GListModel* create() {
    return G_LIST_MODEL(g_object_new(fenwix_count_model_get_type(), nullptr));
}

void setCount(GListModel* model, unsigned count) {
    auto* self = reinterpret_cast<FenwixCountModel*>(model);
    unsigned old = self->count;
    self->count = count;
    if (old || count)
        g_list_model_items_changed(model, 0, old, count);
}

} // namespace Fenwix::CountListModel
