#pragma once

#include <QCloseEvent>
#include <QDialog>

// A modal dialog that refuses every way of closing (Escape, the close button, reject) while
// busy is set, so a run in flight always reports back to an open dialog.
class BusyDialog : public QDialog {
public:
    using QDialog::QDialog;

    bool busy = false;

    void reject() override
    {
        if (!busy)
            QDialog::reject();
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (busy)
            event->ignore();
        else
            QDialog::closeEvent(event);
    }
};
