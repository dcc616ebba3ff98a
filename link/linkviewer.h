#pragma once

#include <QDialog>
#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QResizeEvent;
class QTableWidget;

// One farm of another PC as its site publishes it, on the operator's side: four totals, a
// status line, the table of the shared miners and the way to one miner's readings, the
// farm's events and trend, and the "Miner control" window that composes one command.
//
// The viewer owns no link: the remote farm dialog feeds it the farm's data object with its
// link flags (updateFarm) and gives it the function that sends a command. Everything it
// shows came from the other PC and is shown as plain text. GUI thread only.
class LinkViewer : public QWidget {
    Q_OBJECT

public:
    using Send = std::function<void(const QString &mac, const QJsonObject &action)>;

    // The power-limit step a miner reporting watts may take: from 90 % to 99 % of its power,
    // starting at 95 %.
    struct Range {
        int min = 0;
        int max = 0;
        int start = 0;
    };

    LinkViewer(bool russian, Send send, QWidget *parent);
    ~LinkViewer() override;

    // Shows a farm: its data object ("farmId", "stamp", "devices", "events"), whether its
    // readings are current, whether control is granted, whether a command's answer is
    // pending, and the link's status line. Another "farmId" starts the viewer afresh.
    void updateFarm(const QJsonObject &data, bool fresh, bool control, bool waiting, const QString &status);

    // The device object of the one selected row, else empty.
    QJsonObject selected() const;
    // "Offline", the device's health text, "Warning" or "Online".
    QString state(const QJsonObject &device) const;
    // Why the device cannot be controlled, or empty when it can.
    QString unavailable(const QJsonObject &device) const;
    void controls();
    void columns();
    // "Miner readings", "Events and readings" and "Miner control" for the selected miner.
    void details();
    void history();
    void manage();

    // The work modes a miner may be switched to, in order; empty: no mode command.
    static QStringList modes(const QJsonObject &device);
    // Whether a WhatsMiner may take one power-limit step.
    static bool powerCapable(const QJsonObject &device);
    static Range powerRange(double watts);
    // Closes an open "Miner control" window together with its pool-settings guide.
    static void cancelEditor(const QPointer<QDialog> &window);

    bool russian = true;
    bool fresh = false;
    bool control = false;
    bool waiting = false;
    Send send;
    QString farmId;
    QString status;
    QVector<QJsonObject> devices;
    QHash<QString, int> macCount;
    QHash<QString, int> ipCount;
    qint64 sampleStamp = 0;
    QStringList samples;
    QStringList events;
    QStringList changes;
    QLabel *onlineValue = nullptr;
    QLabel *rateValue = nullptr;
    QLabel *powerValue = nullptr;
    QLabel *attentionValue = nullptr;
    QLabel *feedback = nullptr;
    QLabel *clock = nullptr;
    QLabel *reason = nullptr;
    QPushButton *detailsButton = nullptr;
    QPushButton *controlButton = nullptr;
    QPushButton *eventsButton = nullptr;
    QTableWidget *table = nullptr;
    QPointer<QDialog> editor;
    QPointer<QDialog> infoDialog;
    QJsonObject target;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString pick(const char *en, const char *ru) const;
};
