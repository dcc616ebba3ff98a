// The device table as shown, saved as CSV for spreadsheets: UTF-8 with a byte-order mark,
// ";" between quoted fields, CRLF after every line, all 19 columns including hidden ones.
#include "window.h"

#include <QDate>
#include <QFileDialog>
#include <QLabel>
#include <QSaveFile>
#include <QTableWidget>

namespace {

QByteArray line(const QStringList &fields)
{
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString &field : fields)
        quoted << Farm::csv(field);
    return (quoted.join(QLatin1Char(';')) + QStringLiteral("\r\n")).toUtf8();
}

} // namespace

void Window::exportCsv()
{
    // Without rows there is nothing to save, so the user is told before a file dialog opens.
    if (!table || table->rowCount() == 0) {
        tell(pick("No rows to export.", "Нет строк для экспорта."), true);
        return;
    }
    const QString name = (demo ? QStringLiteral("QuilBex-demo-") : QStringLiteral("QuilBex-"))
                         + QDate::currentDate().toString(Qt::ISODate) + QStringLiteral(".csv");
    const QString path = QFileDialog::getSaveFileName(this, pick("Save table", "Сохранить таблицу"), name,
                                                      QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the chosen one on commit, so a failed
    // export leaves an existing file as it was. An error in an earlier write makes commit() fail,
    // which is why the writes below are not tested one by one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        tell(file.errorString(), true);
        return;
    }
    file.write("\xEF\xBB\xBF");
    file.write(line(headers()));
    for (int row = 0; row < table->rowCount(); ++row) {
        // Sorting and filtering make the row differ from the place in devices, so that place is
        // read from the row's first item. A missing item or an index out of range gives an empty
        // Device.
        const QTableWidgetItem *first = table->item(row, 0);
        const int index = first ? first->data(Qt::UserRole).toInt() : -1;
        const Device device = index >= 0 && index < devices.size() ? devices.at(index) : Device();
        file.write(line(cells(device, row + 1)));
    }
    if (!file.commit()) {
        tell(file.errorString(), true);
        return;
    }
    if (status)
        status->setText(pick("Table exported", "Таблица сохранена"));
}
