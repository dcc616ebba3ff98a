#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QVector>

#include <functional>

// The user's part in a work-mode change, shared by the work-mode tests.

// The popup's entries as shown: "[x] " before a ticked one, brackets around a disabled one,
// "-" for a separator.
inline QStringList entriesOf(const QMenu *menu)
{
    QStringList shown;
    const QList<QAction *> actions = menu->actions();
    for (const QAction *action : actions) {
        if (action->isSeparator()) {
            shown << QStringLiteral("-");
            continue;
        }
        const QString text = (action->isChecked() ? QStringLiteral("[x] ") : QString()) + action->text();
        shown << (action->isEnabled() ? text : QLatin1Char('(') + text + QLatin1Char(')'));
    }
    return shown;
}

// Plays the user's part while it lives: records the popup's entries and picks the entry of
// the mode given (or closes the popup when it is empty), records every message box and
// answers the confirmation (after the hook) with Confirm or Cancel.
class User : public QObject {
public:
    User(QString mode, bool confirmAll)
        : pick(std::move(mode))
        , confirm(confirmAll)
    {
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, this, [this] { step(); });
        poll.start();
    }

    QString pick;
    bool confirm;
    std::function<void()> onConfirm;
    std::function<void(QWidget *)> onPopup;
    QStringList entries;
    bool menuShown = false;
    QStringList confirmations;
    QStringList messages;
    QVector<QMessageBox::Icon> icons;

private:
    void step()
    {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            if (!menu->isVisible())
                return;
            menuShown = true;
            entries = entriesOf(menu);
            if (onPopup)
                onPopup(menu);
            const QList<QAction *> actions = menu->actions();
            for (QAction *action : actions) {
                if (!pick.isEmpty() && action->data().toString() == pick && action->isEnabled()) {
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            }
            menu->close();
            return;
        }
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (box->icon() == QMessageBox::Question) {
            confirmations << box->text();
            if (onPopup)
                onPopup(box);
            if (onConfirm)
                onConfirm();
            const QList<QAbstractButton *> buttons = box->buttons();
            for (QAbstractButton *button : buttons)
                if ((box->buttonRole(button) == QMessageBox::AcceptRole) == confirm) {
                    button->click();
                    return;
                }
            return;
        }
        messages << box->text();
        icons << box->icon();
        box->close();
    }

    QTimer poll;
};

