#include "addressedit.h"

#include "core.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>

AddressEdit::~AddressEdit() = default;

bool AddressEdit::event(QEvent *event)
{
    const bool handled = QPlainTextEdit::event(event);
    // The style sheet gives placeholders the colour of real text, and applies it again
    // whenever the box is polished; an example address list must not look like a filled-in
    // one.
    const QColor faint(0x8e, 0x9b, 0xb0);
    if ((event->type() == QEvent::Polish || event->type() == QEvent::PaletteChange)
        && palette().color(QPalette::PlaceholderText) != faint) {
        QPalette shades = palette();
        shades.setColor(QPalette::PlaceholderText, faint);
        setPalette(shades);
    }
    return handled;
}

void AddressEdit::keyPressEvent(QKeyEvent *event)
{
    const QString text = event->text();
    if (text == QLatin1String(",") || text == QLatin1String(";")) {
        insertPlainText(QStringLiteral("\n"));
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void AddressEdit::insertFromMimeData(const QMimeData *source)
{
    if (!source || !source->hasText())
        return;
    QString text = Farm::addressEntries(source->text()).join(QLatin1Char('\n'));
    if (text.isEmpty())
        return;
    // Pasting next to an entry on the same line would glue the two together: the pasted
    // entries go on a line of their own, unless the cursor sits inside the entry.
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection() && !Farm::targets(text).isEmpty()) {
        const QString line = cursor.block().text();
        if (!Farm::targets(line).isEmpty()) {
            if (cursor.positionInBlock() == line.size())
                text.prepend(QLatin1Char('\n'));
            else if (cursor.positionInBlock() == 0)
                text.append(QLatin1Char('\n'));
        }
    }
    insertPlainText(text);
}
