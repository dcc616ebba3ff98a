#pragma once

#include "window.h"
#include "windowtestkit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// Plays the user in the pools dialog: its fields are named poolTickN, poolUrlN, poolWorkerN
// and poolPasswordN for the slots N = 1, 2, 3.
namespace PoolsDialogKit {

// The pools dialog that opens next: act plays the user in it (it may leave it open, then
// the dialog is cancelled afterwards). Whether it opened is in the flag returned.
inline std::shared_ptr<bool> onPoolsDialog(Window &window, std::function<void(QDialog *)> act)
{
    auto opened = std::make_shared<bool>(false);
    auto *poll = new QTimer(&window);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, opened, act] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || dialog->objectName() != QLatin1String("poolsDialog"))
            return;
        poll->stop();
        poll->deleteLater();
        *opened = true;
        act(dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    poll->start();
    return opened;
}

inline QLineEdit *edit(QDialog *dialog, const QString &name, int slot)
{
    return dialog->findChild<QLineEdit *>(name + QString::number(slot));
}

inline void tick(QDialog *dialog, int slot)
{
    dialog->findChild<QCheckBox *>(QStringLiteral("poolTick") + QString::number(slot))->click();
}

// Types into a slot's field as the user would: the field must be enabled for the keys to land.
inline void type(QDialog *dialog, const QString &name, int slot, const QString &text)
{
    QLineEdit *field = edit(dialog, name, slot);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

inline void reviewChanges(QDialog *dialog, bool russian = false)
{
    buttonWith(dialog, russian ? QStringLiteral("Проверить изменения") : QStringLiteral("Review changes"))->click();
}

} // namespace PoolsDialogKit
