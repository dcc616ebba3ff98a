// The device dialogs the dashboard opens from its buttons and cells that arrive with later
// device operations; until then a click on their cells or buttons opens nothing.
#include "window.h"

// The access profiles dialog. Until it exists the gate's call returns at once with nothing
// changed, as after the dialog closed unchanged: view-only mode and a missing login stay.
void Window::showAccess(const QString &key)
{
    Q_UNUSED(key)
}
