/*
 * Checks the table export by driving the window's real dialogs and then reading the written file
 * back from disk. A test calls open(), which builds a window over a temporary profile with three
 * devices, two of which pass the search. It then arms a whenModal() callback before exportCsv(),
 * because that call blocks while a dialog is open and the callback has to answer it. The remaining
 * tests cover the ways out without a file: a cancelled dialog, an empty table and a path that
 * cannot be opened.
 */
#include "scantestkit.h"
#include "testkit.h"
#include "window.h"
#include "windowtestkit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Three devices in falling address order. The first is a copy of the last with another address and
// a MAC outside the search text aabbcc, so a row of it in the export would mean that the filter
// was ignored.
QVector<Device> farm()
{
    Device one = ScanTestKit::s19(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"));
    // Quotes and a tab inside a value, so the export has to deal with characters that matter in
    // such a file.
    one.worker = QStringLiteral("farm.\"one\"\tA");
    one.health.source = 3;
    one.health.boards = {ScanTestKit::board(1, 33000), ScanTestKit::board(2, 33500, false, -1, true)};

    Device two;
    two.ip = QStringLiteral("10.0.0.2");
    two.brand = QStringLiteral("WhatsMiner");
    two.model = QStringLiteral("WhatsMiner M30S");
    two.mac = QStringLiteral("aabbcc000002");

    Device hidden = one;
    hidden.ip = QStringLiteral("10.0.0.3");
    hidden.mac = QStringLiteral("ddeeff000003");
    return {hidden, two, one};
}

} // namespace

class TestCsvExport : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    // Declared after the profile and so destroyed before it: the window works on settings inside
    // that folder.
    std::unique_ptr<Window> window;

    // The setup flag and the language are stored before the window is created, so it finds them
    // from the start. The devices are then set directly, without a scan.
    void open(const char *language)
    {
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("setup"), true);
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("lang"), QLatin1String(language));
        window = std::make_unique<Window>(profile->path(), nullptr, nullptr);
        // A note that a spreadsheet program would take for a formula.
        window->settings.setValue(QStringLiteral("minerNotes/aabbcc000001"), QStringLiteral("=SUM(A1)"));
        window->devices = farm();
        window->search = QStringLiteral("aabbcc");
        window->refresh(false);
        QCOMPARE(window->table->rowCount(), 2);
    }

    // Runs the export, answering the file dialog with path; returns the name it proposed.
    QString exportTo(const QString &path)
    {
        QString proposed;
        // Has to come before exportCsv(). The callback runs while that call is still waiting, so
        // its references to local variables stay valid.
        whenModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            // The proposed name is read from the dialog's line edit before selectFile() changes
            // it.
            proposed = dialog->findChild<QLineEdit *>() ? dialog->findChild<QLineEdit *>()->text() : QString();
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(path);
            // accept() is protected in QFileDialog, so it is called by name. Being queued, it runs
            // after this callback has returned.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        window->exportCsv();
        return proposed;
    }

    // A missing file and an empty one look the same here, so a test comparing two files must check
    // that one of them is not empty.
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void init() { profile = std::make_unique<QTemporaryDir>(); }

    void cleanup()
    {
        // Pages replaced by a rebuild are deleted later: let that happen before the window goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
        profile.reset();
    }

    void shownRowsAsExpectedBytes()
    {
        open("en");
        // Hidden columns are exported too.
        window->settings.setValue(QStringLiteral("hidden/13"), true);
        // Builds the pages again with the column hidden.
        window->build();
        const QString path = profile->path() + QStringLiteral("/table.csv");
        const QString proposed = exportTo(path);
        QCOMPARE(proposed, QStringLiteral("QuilBex-") + QDate::currentDate().toString(Qt::ISODate)
                               + QStringLiteral(".csv"));
        const QByteArray expected = read(QStringLiteral(QUILBEX_SOURCE_DIR "/tests/data/export-en.csv"));
        // Without this, a missing reference file and a failed export would both read as empty and
        // compare equal.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(read(path), expected);
        QCOMPARE(window->status->text(), QStringLiteral("Table exported"));
    }

    void russianHeaderAndDemoName()
    {
        open("ru");
        window->demo = true;
        const QString path = profile->path() + QStringLiteral("/demo.csv");
        const QString proposed = exportTo(path);
        QVERIFY(proposed.startsWith(QStringLiteral("QuilBex-demo-")));
        const QList<QByteArray> lines = read(path).split('\n');
        QCOMPARE(lines.size(), 4); // header, two rows, and the empty rest after the last CRLF
        // The file starts with the UTF-8 byte order mark, then quoted titles separated by
        // semicolons. Splitting at the line feed leaves the carriage return at the end of each
        // line, which the next check expects.
        QVERIFY(lines.at(0).startsWith("\xEF\xBB\xBF\"№\";\"Место / заметка\";\"IP\";\"Модель\""));
        QVERIFY(lines.at(0).endsWith("\"Платы, TH/s\"\r"));
        QVERIFY(lines.at(2).contains("\"Нет связи\""));
        QVERIFY(lines.at(3).isEmpty());
    }

    void cancelledDialogWritesNothing()
    {
        open("en");
        // A marker text: if it is still there afterwards, the cancelled export reported nothing.
        window->status->setText(QStringLiteral("before"));
        exportTo(QString());
        QCOMPARE(window->status->text(), QStringLiteral("before"));
        QCOMPARE(QDir(profile->path()).entryList({QStringLiteral("*.csv")}), QStringList());
    }

    void emptyTableIsRefused()
    {
        open("en");
        window->search = QStringLiteral("no such device");
        window->refresh(false);
        QString text;
        // A message box must come instead of the file dialog. It has to be closed here, or
        // exportCsv() would not return.
        whenModal([&](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            QVERIFY(box);
            text = box->text();
            box->close();
        });
        window->exportCsv();
        QCOMPARE(text, QStringLiteral("No rows to export."));
    }

    void unwritablePathIsReported()
    {
        open("en");
        // A folder where a file of the same name stands: the save file cannot be opened.
        const QString blocker = profile->path() + QStringLiteral("/blocker");
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
        file.close();
        const QString path = blocker + QStringLiteral("/table.csv");
        QString text;
        whenModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            // Armed inside the first callback, because the message appears only once the queued
            // accept() has run.
            whenModal([&](QWidget *message) {
                if (auto *box = qobject_cast<QMessageBox *>(message))
                    text = box->text();
                message->close();
                // The file dialog may have refused the path itself; then close it too.
                if (auto *still = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()))
                    still->reject();
            });
        });
        window->exportCsv();
        // The wording is left open, since the message may come from the export or from the file
        // dialog itself.
        QVERIFY(!text.isEmpty());
        // The failed export must not touch the file that stands in the way.
        QCOMPARE(read(blocker), QByteArray("old"));
        QVERIFY(window->status->text() != QStringLiteral("Table exported"));
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestCsvExport)
#include "test_csvexport.moc"
