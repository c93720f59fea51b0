#pragma once

#include <memory>
#include <vector>

#include <sigc++/sigc++.h>

#include "Platform/Files.h"
#include "Platform/ScopedConnection.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _AdwMessageDialog AdwMessageDialog;

namespace Fenwix {

// Tells the person, over the front browser window, about every file the
// browser could not read and set aside (Platform::Files::setAside): what it
// held and where it is kept. Files set aside before a window exists wait for
// the first one; files set aside while the message shows join it.
class SetAsideAlert {
  public:
    explicit SetAsideAlert(GtkApplication* application);
    ~SetAsideAlert();
    SetAsideAlert(const SetAsideAlert&) = delete;
    SetAsideAlert& operator=(const SetAsideAlert&) = delete;

    // Shows what waits, when a window can carry it.
    void present();

  private:
    GtkApplication* m_application;
    // What the message shows, oldest first.
    std::vector<Platform::Files::SetAside> m_files;
    AdwMessageDialog* m_dialog = nullptr;
    Platform::ScopedConnection m_setAside;
    unsigned long m_windowAdded = 0;
    std::shared_ptr<SetAsideAlert*> m_self;
};

} // namespace Fenwix
