#pragma once

#include <QSize>

class QPushButton;
class QWidget;

// The link that explains where a mining pool shows the values the pools dialog asks for.
namespace PhonePool {

// The link button, owned by parent. Each click opens a new modal guide, in the button's
// language, over the button's top-level window.
QPushButton *guide(bool russian, QWidget *parent);

// The guide's size on a screen whose available area is available.
QSize guideSize(const QSize &available);

} // namespace PhonePool
