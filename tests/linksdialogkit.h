#pragma once

#include "linkkit.h"

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include <functional>

// Driving the remote farm dialog: its buttons by their link action, its widgets by object
// name, the dialog itself from the modal loop it runs in; and two PCs paired through their hubs.
namespace LinksDialogKit {

inline QPushButton *linkAction(QWidget *dialog, const char *name)
{
    const QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        if (button->property("linkAction").toString() == QLatin1String(name))
            return button;
    return nullptr;
}

template <typename T>
T *named(QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QLatin1String(name));
}

// Hands the next remote farm dialog to the steps once it is open, at the size it takes on a
// 1366x768 screen (the offscreen screen is smaller); the steps may close it.
inline void whenDialog(const std::function<void(QDialog *)> &steps)
{
    whenModal([steps](QWidget *modal) {
        auto *dialog = qobject_cast<QDialog *>(modal);
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QStringLiteral("linkDialog"));
        dialog->resize(1170, 670);
        steps(dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
}

// Runs the dialog of the window and hands it to the steps once it is open.
inline void withDialog(Window &window, bool share, const std::function<void(QDialog *)> &steps)
{
    whenDialog(steps);
    window.linksDialog(share);
}

// Creates the invitation through the Share tab: a name, the relay, every miner ticked.
inline void createInvitation(QDialog *dialog)
{
    named<QLineEdit>(dialog, "linkName")->setText(QStringLiteral("North barn"));
    named<QLineEdit>(dialog, "hostOrigin")->setText(LinkKit::origin);
    auto *list = named<QListWidget>(dialog, "scopeList");
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(Qt::Checked);
    linkAction(dialog, "offer")->click();
}

// The site's invitation for its scanned farm, named "North barn".
inline bool offerFarm(LinkKit::Pc &site, bool control)
{
    return site.scan()
           && site.hub->offer(LinkKit::origin, QStringLiteral("North barn"), control, site.hub->candidates());
}

// The operator joins the site's invitation and the site confirms the operator's code.
inline bool pairPcs(LinkKit::Pc &site, LinkKit::Pc &watcher, bool control)
{
    if (!offerFarm(site, control) || !watcher.hub->join(LinkKit::origin, site.hub->inviteCode()))
        return false;
    if (!QTest::qWaitFor([&] { return site.hub->awaitingPin() && !watcher.hub->pin().isEmpty(); }, 15000))
        return false;
    return site.hub->confirm(watcher.hub->pin())
           && QTest::qWaitFor([&] { return !watcher.hub->newFarm.isEmpty(); }, 15000);
}

} // namespace LinksDialogKit
