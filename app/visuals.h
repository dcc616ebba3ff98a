#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QFrame;
class QHBoxLayout;
class QLabel;
class QLayout;
class QPushButton;
class QVBoxLayout;

// The widget kit every window and dialog is built from. Each factory returns a new object
// without a parent and names it by its role ("heading", "muted", "primary", "nav", ...), which
// selects its rules in the one style sheet `theme`; the caller's layout takes ownership.
namespace UiKit {

// A label that shows text as plain text: markup in it is shown literally, never rendered.
QLabel *label(const QString &text, const QString &role);

// A tooltip text that shows outside text (a miner's model or pool, a note) literally: markup
// in it is never rendered.
QString plainTip(const QString &text);

// A frame named role that takes over layout.
QFrame *box(QLayout *layout, const QString &role);

// Box layouts without margins.
QHBoxLayout *row(int spacing);
QVBoxLayout *stack(int spacing);

// The program's style sheet.
QString theme();

// The logo scaled to fit size x size (aspect kept, smooth); null for a size below 1.
QPixmap logo(int size);

// One of the kit's line icons drawn in colour; an unknown name gives a transparent icon.
QIcon icon(const QString &name, const QColor &colour);

// A push button with the pointing-hand cursor, a 17 x 17 icon size, never auto-default.
QPushButton *button(const QString &text, const QString &icon, const QString &role);

} // namespace UiKit
