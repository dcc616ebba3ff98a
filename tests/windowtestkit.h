#pragma once

#include "scantestkit.h"
#include "window.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStringList>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// A fresh profile folder per test and the window on it.
struct WindowFixture {
    std::unique_ptr<QTemporaryDir> profile;
    std::unique_ptr<Window> window;

    // Before each test.
    void fresh()
    {
        window.reset();
        profile = std::make_unique<QTemporaryDir>();
    }

    // After each test: the window goes first.
    void discard()
    {
        window.reset();
        profile.reset();
    }

    QString settingsFile() const { return profile->path() + QStringLiteral("/farm.ini"); }

    // Writes a setting into the profile's file, as a window that ran before would have.
    void set(const QString &key, const QVariant &value) const { ScanTestKit::setFarmValue(profile->path(), key, value); }

    QVariant saved(const QString &key) const
    {
        QSettings file(settingsFile(), QSettings::IniFormat);
        file.setIniCodec("UTF-8");
        return file.value(key);
    }

    void open(QEventLoop *visit = nullptr) { window = std::make_unique<Window>(profile->path(), visit, nullptr); }
};

// The first button under root showing text, or null.
inline QPushButton *buttonWith(QWidget *root, const QString &text)
{
    const QList<QPushButton *> buttons = root->findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        if (button->text() == text)
            return button;
    return nullptr;
}

// Handles the next modal dialog once it is open: handle gets it and must close it.
inline void whenModal(std::function<void(QWidget *)> handle)
{
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, handle] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        handle(modal);
    });
    poll->start();
}

// Closes the next modal dialog by rejecting it.
inline void rejectModal()
{
    whenModal([](QWidget *modal) {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    });
}

// Handles the popup menu that opens next (a QTimer tick after the call that opens it):
// handle gets it and must close it. Whether a menu was there to handle.
inline std::shared_ptr<bool> whenMenu(std::function<void(QMenu *)> handle)
{
    auto shown = std::make_shared<bool>(false);
    QTimer::singleShot(0, [shown, handle] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            *shown = true;
            handle(menu);
        }
    });
    return shown;
}

// The labels under root whose plain text, unwrapped, has a line that does not fit the width they were given,
// each as "text (needed > width)".
inline QStringList cutLabels(QWidget *root)
{
    QStringList cut;
    const QList<QLabel *> labels = root->findChildren<QLabel *>();
    for (const QLabel *label : labels) {
        if (!label->isVisibleTo(root) || label->text().isEmpty() || label->wordWrap()
            || label->textFormat() == Qt::RichText)
            continue;
        int needed = 0;
        const QStringList lines = label->text().split(QLatin1Char('\n'));
        for (const QString &line : lines)
            needed = qMax(needed, label->fontMetrics().horizontalAdvance(line));
        if (needed > label->contentsRect().width() + 1)
            cut << QStringLiteral("%1 (%2 > %3)").arg(label->text()).arg(needed).arg(label->contentsRect().width());
    }
    return cut;
}
