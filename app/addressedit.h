#pragma once

#include <QPlainTextEdit>

class QKeyEvent;
class QMimeData;

// The box of a farm's address list: one address entry per line. A typed comma or semicolon
// starts a new line, and pasted or dropped text arrives as one entry per line, whatever
// separated the entries where it came from.
class AddressEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    ~AddressEdit() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    bool event(QEvent *event) override;
};
