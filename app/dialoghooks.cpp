// The device dialogs the dashboard opens from its buttons and cells that arrive with later
// device operations; until then a click on their cells or buttons opens nothing.
#include "window.h"

void Window::detail(Device device)
{
    Q_UNUSED(device)
}

void Window::firmwareDialog(Device device)
{
    Q_UNUSED(device)
}
