#pragma once

#include "localnet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <QWidget>

// The local networks the tests pretend this PC has, handed to windows and pickers as their
// network lister.
namespace FakeNetworks {

inline QVector<LocalNet::Choice> &now()
{
    static QVector<LocalNet::Choice> networks;
    return networks;
}

inline QVector<LocalNet::Choice> list()
{
    return now();
}

inline LocalNet::Choice network(const QString &name, const QString &ip, int prefix, const QString &ranges,
                                bool wireless = false)
{
    LocalNet::Choice choice;
    choice.name = name;
    choice.ip = ip;
    choice.prefix = prefix;
    choice.ranges = ranges;
    choice.large = prefix < 22;
    choice.wireless = wireless;
    return choice;
}

} // namespace FakeNetworks

// The network picker inside parent (it has no meta-object of its own, so it is found by name).
template <typename Picker>
Picker *findPicker(const QObject *parent)
{
    return static_cast<Picker *>(parent->findChild<QWidget *>(QStringLiteral("lanPicker")));
}

// Answers every message box that opens while it lives: records its text and closes it,
// confirming when told to.
class MessageCatcher : public QObject {
public:
    explicit MessageCatcher(bool confirmAll = false)
        : confirm(confirmAll)
    {
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            texts << box->text();
            const QList<QAbstractButton *> buttons = box->buttons();
            for (QAbstractButton *button : buttons) {
                if (confirm && box->buttonRole(button) == QMessageBox::AcceptRole) {
                    button->click();
                    return;
                }
            }
            box->close();
        });
        poll.start();
    }

    bool confirm = false;
    QStringList texts;

private:
    QTimer poll;
};
