// The network dialog, which edits the farm's address list with the network picker and scans
// it, and the step that stores a new address list.
#include "window.h"

#include "addressedit.h"
#include "lanpicker.h"
#include "visuals.h"

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

// Works on a copy of the address list in the box; the stored list changes only after the dialog is
// accepted, so closing it any other way leaves the farm as it was.
void Window::showNetwork()
{
    QDialog dialog(this);
    const QString title = pick("ASIC addresses", "Адреса ASIC");
    dialog.setWindowTitle(title);
    dialog.setMinimumWidth(550);
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(22, 14, 22, 16);
    layout->setSpacing(9);
    layout->addWidget(UiKit::label(visitLoop ? pick("Site network", "Сеть на объекте") : pick("Home network", "Домашняя сеть"),
                                   QStringLiteral("heading")));

    auto *box = new AddressEdit;
    // The list is stored joined by commas and edited one entry per line; selectNetwork() turns it
    // back.
    box->setPlainText(Farm::addressEntries(targets).join(QLatin1Char('\n')));
    box->setTabChangesFocus(true);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setPlaceholderText(QStringLiteral("192.168.1.1-254\n192.168.2.101"));
    box->setObjectName(QStringLiteral("addressList"));
    box->setAccessibleName(title);
    // Automatic picking is off, so opening the dialog does not replace a saved or empty list with
    // the only network found.
    auto *picker = new LanPicker(russian, box, false, choices);
    layout->addWidget(picker);
    layout->addWidget(UiKit::label(pick("One IP or range per line. Up to 1024 addresses.",
                                        "По одному IP или диапазону в строке. До 1024 адресов."),
                                   QStringLiteral("text")));
    layout->addWidget(box, 1);

    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1366, 728);
    // bottom() is the last row inside the area, so this is one less than its height: 727 for the
    // fallback screen.
    const int height = area.bottom() - area.top();
    // Ten lines of text, but less on a low screen. With a height of 479 the box asks for at most
    // 173 pixels and the dialog opens 424 high instead of 522.
    box->setMinimumHeight(qMin(10 * box->fontMetrics().lineSpacing() + 34, qMax(90, height - 306)));
    dialog.resize(568, qMin(height - 55, 522));

    QPushButton *save =
        UiKit::button(pick("Save and scan", "Сохранить и сканировать"), QStringLiteral("scan"), QStringLiteral("primary"));
    QHBoxLayout *buttons = UiKit::row(10);
    buttons->addStretch();
    buttons->addWidget(save);
    layout->addLayout(buttons);
    // The picker is asked first because it may empty the box; the range check then sees only text
    // that is still current. If either fails, the dialog stays open with its message.
    connect(save, &QPushButton::clicked, &dialog, [this, &dialog, picker, box] {
        if (!picker->current())
            return;
        if (validRange(box->toPlainText()))
            dialog.accept();
    });

    if (dialog.exec() != QDialog::Accepted)
        return;
    selectNetwork(box->toPlainText());
    scanStart(QStringList());
}

// Stores a new address list and resets the view to the whole farm. Text without a usable address
// is ignored before anything is touched.
void Window::selectNetwork(const QString &text)
{
    const QString joined = Farm::addressEntries(text).join(QLatin1Char(','));
    if (Farm::targets(joined).isEmpty())
        return;
    // Must be worked out before singleIp and targets are overwritten. Leaving single-device mode
    // counts as a change even with the same list, since the table then holds just one device.
    const bool changed = !singleIp.isEmpty() || Farm::addressEntries(joined) != Farm::addressEntries(targets);
    // Runs for an unchanged list too, so monitoring has to be switched on again afterwards.
    setMonitor(0);
    if (changed) {
        if (table)
            table->clearSelection();
        devices.clear();
        scanResults.clear();
        lastScan = QDateTime();
    }
    singleIp.clear();
    targets = joined;
    settings.setValue(QStringLiteral("targets"), targets);
    search.clear();
    filter = 0;
    if (searchBox) {
        // Keeps the box from announcing the change; search is already cleared and one refresh()
        // follows.
        const QSignalBlocker blocker(searchBox);
        searchBox->clear();
    }
    refresh(false);
}
