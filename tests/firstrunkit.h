#pragma once

#include "localnet.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <functional>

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

// Answers every message box that opens while it lives: records its text, its icon and the
// title of the window that owns it, and closes it, confirming when told to.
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
            icons << box->icon();
            owners << (box->parentWidget() ? box->parentWidget()->window()->windowTitle() : QString());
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
    QVector<QMessageBox::Icon> icons;
    QStringList owners;

private:
    QTimer poll;
};

// The first button under parent that shows text and is visible within it, or null.
inline QPushButton *buttonIn(QWidget *parent, const QString &text)
{
    const QList<QPushButton *> buttons = parent->findChildren<QPushButton *>();
    for (QPushButton *b : buttons)
        if (b->text() == text && b->isVisibleTo(parent))
            return b;
    return nullptr;
}

// Waits, handling events, until done holds or the time is up; whether it holds.
inline bool until(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QTest::qWait(2);
    return done();
}

// A data table of one column "russian": the rows "en" and "ru".
inline void languageRows()
{
    QTest::addColumn<bool>("russian");
    QTest::newRow("en") << false;
    QTest::newRow("ru") << true;
}

// The build folder's screenshots; those taken on an X server go into its "xvfb" folder.
inline QString screenshotFolder()
{
    return QStringLiteral(QUILBEX_BINARY_DIR "/screenshots")
           + (QGuiApplication::platformName() == QLatin1String("xcb") ? QStringLiteral("/xvfb") : QString());
}

// Saves a picture into the screenshot folder, named name-en.png or name-ru.png, for review.
inline bool saveScreenshot(const QPixmap &shot, const QString &name, bool russian)
{
    const QString folder = screenshotFolder();
    return QDir().mkpath(folder)
        && shot.save(folder + QLatin1Char('/') + name + (russian ? QStringLiteral("-ru.png") : QStringLiteral("-en.png")));
}

// The same for a picture of the widget as it is shown.
inline bool saveScreenshot(QWidget *widget, const QString &name, bool russian)
{
    QTest::qWait(50);
    return saveScreenshot(widget->grab(), name, russian);
}
