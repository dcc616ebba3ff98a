// The device dialogs the dashboard opens from its buttons and cells. They arrive with the
// device operations; until then a click on their cells or buttons opens nothing.
#include "window.h"

void Window::actions(const QPoint &at)
{
    Q_UNUSED(at)
}

void Window::chooseMode(Device device)
{
    Q_UNUSED(device)
}

void Window::editPower(Device device)
{
    Q_UNUSED(device)
}

void Window::detail(Device device)
{
    Q_UNUSED(device)
}

void Window::firmwareDialog(Device device)
{
    Q_UNUSED(device)
}

void Window::editNote(Device device)
{
    Q_UNUSED(device)
}

void Window::pools(QVector<Device> selection)
{
    Q_UNUSED(selection)
}
