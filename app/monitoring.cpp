// Monitoring: the scan repeated one period after the previous one ended; single-device mode
// and the way back from it to the whole farm.
#include "window.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

void Window::setMonitor(int seconds)
{
    const bool automation = !energy.members.isEmpty();
    if (seconds <= 0) {
        if (automation)
            disableEnergy(false);
        monitor.stop();
        monitor.setInterval(0);
        controls();
        if (!scanning && status)
            status->setText(pick("Monitoring off", "Мониторинг выключен"));
        return;
    }
    // The power limit needs a scan at least every minute.
    if (automation && seconds > 60)
        disableEnergy(false);
    monitor.stop();
    monitor.setInterval(seconds * monitorUnit);
    controls();
    if (!scanning)
        scanStart(QStringList());
}

void Window::monitorTick()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!busy && !scanning && ledTarget.ip.isEmpty() && (!modal || modal == this)
        && !QApplication::activePopupWidget()) {
        scanStart(QStringList());
        return;
    }
    // An open dialog or menu, or work in progress: the scan waits a whole period.
    if (monitor.interval() > 0)
        monitor.start(monitor.interval());
}

void Window::inspectOne(const QString &ip)
{
    if (demo || busy || scanning || needSetup || !ledTarget.ip.isEmpty())
        return;
    if (!Farm::targets(targets).contains(ip))
        return;
    setMonitor(0);
    singleIp = ip;
    filter = 0;
    search.clear();
    if (searchBox)
        searchBox->clear();
    devices.clear();
    lastScan = QDateTime();
    refresh(false);
    scanStart(QStringList());
}

void Window::allMiners()
{
    if (busy || scanning || !ledTarget.ip.isEmpty() || singleIp.isEmpty())
        return;
    // Storing the same list again leaves single-device mode and empties the table.
    selectNetwork(targets);
    scanStart(QStringList());
}
