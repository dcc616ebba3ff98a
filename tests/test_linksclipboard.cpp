// The invitation on a real clipboard: under an Xvfb server of the test's own (the offscreen
// platform never owns the clipboard), the site's copied invitation leaves the clipboard when
// access is granted, the invitation is cancelled or the dialog closes, but only while the
// clipboard still holds it: a text another program copied in the meantime stays. The X11 half
// runs this executable again with "--x11" on that display; "--take TEXT" is the other program.
#include "linksdialogkit.h"
#include "xvfbkit.h"

#include <QClipboard>
#include <QLineEdit>
#include <QtTest>

#include <cstdio>
#include <cstring>

using namespace LinkKit;
using namespace LinksDialogKit;

namespace {

const QString otherText = QStringLiteral("pool.example.com:3333 worker.7");

// Another program copies a text and keeps serving it until it is stopped.
int take(int argc, char **argv, const QString &text)
{
    QApplication app(argc, argv);
    QGuiApplication::clipboard()->setText(text);
    if (!QTest::qWaitFor([] { return QGuiApplication::clipboard()->ownsClipboard(); }, 5000))
        return 1;
    std::fputs("taken\n", stdout);
    std::fflush(stdout);
    return app.exec();
}

} // namespace

// Runs on the X server.
class ClipboardOnX11 : public QObject, TwoPcs {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(ownKeyring()); }

    void init()
    {
        openPcs();
        QGuiApplication::clipboard()->clear();
    }

    void cleanup()
    {
        closePcs();
    }

    void invitationEnds_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("copiedElsewhere");
        for (const char *end : {"grant", "cancel", "close"}) {
            QTest::addRow("%s", end) << QString::fromLatin1(end) << false;
            QTest::addRow("%s after another copy", end) << QString::fromLatin1(end) << true;
        }
    }

    void invitationEnds()
    {
        QFETCH(QString, end);
        QFETCH(bool, copiedElsewhere);
        QVERIFY(sitePc.scan());
        QClipboard *clipboard = QGuiApplication::clipboard();
        XvfbKit::Child other;
        withDialog(sitePc.window(), true, [&](QDialog *dialog) {
            createInvitation(dialog);
            QVERIFY(site().offering());
            const QString invitation = QStringLiteral("QuilBex|") + origin + QLatin1Char('|') + site().inviteCode();
            QTRY_VERIFY(linkAction(dialog, "copy")->isVisible());
            linkAction(dialog, "copy")->click();
            QTRY_VERIFY(clipboard->ownsClipboard());
            QCOMPARE(clipboard->text(), invitation);
            if (copiedElsewhere) {
                other.process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--take"), otherText});
                QVERIFY(QTest::qWaitFor(
                    [&] {
                        other.process.waitForReadyRead(20);
                        return other.process.canReadLine();
                    },
                    15000));
                QTRY_VERIFY(!clipboard->ownsClipboard());
                QCOMPARE(clipboard->text(), otherText);
            }
            if (end == QLatin1String("grant")) {
                QVERIFY(watcher().join(origin, site().inviteCode()));
                auto *code = named<QLineEdit>(dialog, "confirmPin");
                QVERIFY(QTest::qWaitFor([&] { return code->isVisible() && !watcher().pin().isEmpty(); }, 15000));
                code->setText(watcher().pin());
                linkAction(dialog, "approve")->click();
                QVERIFY(site().hosting());
            } else if (end == QLatin1String("cancel")) {
                linkAction(dialog, "cancelOffer")->click();
                QVERIFY(!site().offering());
            } else {
                dialog->reject();
            }
        });
        QCOMPARE(clipboard->text(), copiedElsewhere ? otherText : QString());
    }
};

// Runs in ctest: starts the X server and the X11 half on it.
class TestLinksClipboard : public QObject {
    Q_OBJECT

private slots:
    void onAnXServer()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is needed for a clipboard");
        bool ok = false;
        const QByteArray output = XvfbKit::rerun({QStringLiteral("--x11")}, 240000, &ok);
        QVERIFY2(ok, output.right(6000).constData());
        QVERIFY2(output.contains("Totals: 8 passed, 0 failed"), output.right(6000).constData());
    }
};

int main(int argc, char **argv)
{
    TestKit::isolateHome();
    if (argc == 3 && std::strcmp(argv[1], "--take") == 0) {
        int count = 1;
        return take(count, argv, QString::fromUtf8(argv[2]));
    }
    const bool x11 = argc >= 2 && std::strcmp(argv[1], "--x11") == 0;
    int count = x11 ? 1 : argc;
    QApplication app(count, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    if (x11) {
        ClipboardOnX11 test;
        return QTest::qExec(&test, 1, argv);
    }
    TestLinksClipboard test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_linksclipboard.moc"
