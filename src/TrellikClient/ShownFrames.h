#pragma once

#include <memory>
#include <vector>

#include "TrellikClient/ImageEncoder.h"

typedef struct _GtkWidget GtkWidget;

namespace Trellik {

// The pictures a web view draws into its window, for a screencast of a page
// that keeps changing. WebKitGTK without compositing draws its page as one
// cairo recording over the whole view; replaying that costs a millisecond
// or two, where a snapshot from the web process takes 20 to 30.
//
// A drawn picture may lag the page by the update the web process has not
// sent yet. So a picture is offered only when the view drew a new one since
// the last look, which shows the page moved on, and it is not the picture
// taken last (the update a snapshot already showed may reach the view after
// it); a page that seems still is left to the snapshot, which waits for the
// page's own painting.
class ShownFrames {
  public:
    // The view's drawn picture at `scale` device pixels per point, when the
    // view is in a window, draws as this expects, drew a picture unlike the
    // one it showed at the last look, and unlike the one taken last; none
    // otherwise, and always at the first look.
    std::shared_ptr<const ImageEncoder::Bitmap> newFrame(GtkWidget* view, int scale);
    // The picture a snapshot took in place of a drawn one.
    void tookSnapshot(std::shared_ptr<const ImageEncoder::Bitmap> picture) { m_taken = std::move(picture); }
    // The next look is a first look again.
    void forget() {
        m_last.reset();
        m_taken.reset();
    }

  private:
    std::shared_ptr<const ImageEncoder::Bitmap> m_last;
    std::shared_ptr<const ImageEncoder::Bitmap> m_taken;
};

} // namespace Trellik
