#pragma once

#include "scantestkit.h"
#include "window.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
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
