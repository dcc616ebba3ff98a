// The farm link's notification-area icon: offscreen, where there is none, alerts are dropped
// and hiding to the tray minimises the window; under an Xvfb server of the test's own with an
// XEmbed tray host (trayer), the icon, its tooltip and its menu appear and answer. The X11
// half runs this executable again with "--probe LANG" on that display.
#include "linkkit.h"
#include "xvfbkit.h"

#include <QJsonDocument>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QtTest>

#include <cstdio>
#include <cstring>

using namespace LinkKit;
using XvfbKit::Child;

namespace {

// Under a real tray host: a window with a link shows its icon; prints what it saw as one
// JSON line and exits 0, or 1 when no tray host came up.
int probe(int argc, char **argv, const QString &lang)
{
    QApplication app(argc, argv);
    // The test starts this process as soon as trayer is running, which may be before the tray is
    // ready, so the probe polls for up to 10 seconds.
    if (!QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
        return 1;
    if (!ownKeyring())
        return 1;
    Pc pc;
    pc.prepare();
    // Set before open(), so that the window opens in the language the test row asks for.
    pc.fixture.set(QStringLiteral("lang"), lang);
    pc.open();
    Window &window = pc.window();
    window.show();
    LinkHub &hub = *pc.hub;
    // minimize() leaves the window alone while there is no link, so a link has to be shared first.
    shareDirectly(hub, false);
    hub.minimize();
    QJsonObject seen;
    seen.insert(QStringLiteral("icon"), hub.tray != nullptr);
    // Leaving here prints no line; the test learns of the missing icon from exit code 1.
    if (!hub.tray)
        return 1;
    QSystemTrayIcon &tray = *hub.tray;
    // The host embeds the icon some time after it is shown, and isVisible() does not tell whether
    // that has happened. A non-empty geometry does, so it is awaited and recorded separately.
    const bool placed = QTest::qWaitFor([&tray] { return tray.geometry().isValid() && !tray.geometry().isEmpty(); }, 5000);
    seen.insert(QStringLiteral("visible"), tray.isVisible());
    seen.insert(QStringLiteral("placed"), placed);
    seen.insert(QStringLiteral("tooltip"), tray.toolTip());
    QStringList items;
    // Without a context menu the list is empty: "menu" is recorded as empty and the menu steps
    // below are skipped, so their keys stay out of the JSON line.
    const QList<QAction *> actions = tray.contextMenu() ? tray.contextMenu()->actions() : QList<QAction *>();
    for (const QAction *action : actions)
        items << action->text();
    seen.insert(QStringLiteral("menu"), QJsonArray::fromStringList(items));
    seen.insert(QStringLiteral("hidden"), !window.isVisible());
    // Only a click or a double click brings the window back.
    emit tray.activated(QSystemTrayIcon::Context);
    emit tray.activated(QSystemTrayIcon::MiddleClick);
    seen.insert(QStringLiteral("contextShows"), window.isVisible());
    emit tray.activated(QSystemTrayIcon::Trigger);
    seen.insert(QStringLiteral("clickShows"), window.isVisible());
    // Hidden again before each further signal, so that the next reading shows the effect of that
    // signal and not of the one before.
    window.hide();
    emit tray.activated(QSystemTrayIcon::DoubleClick);
    seen.insert(QStringLiteral("doubleClickShows"), window.isVisible());
    window.hide();
    emit tray.messageClicked();
    seen.insert(QStringLiteral("balloonShows"), window.isVisible());
    window.hide();
    // The actions are used by position: 1 is the remote farm item and 2 is the quit item, the
    // order that the expected menu lists in iconUnderATrayHost_data() also fix.
    if (actions.size() == 3) {
        // "Remote farm" brings the window up with the remote farm dialog on the sharing tab.
        QString opened;
        // "opened" is read right after trigger() returns, so the callback has to be registered
        // first and run while trigger() is still in progress. It records the dialog's name and
        // current page, as in "linkDialog:2", with -1 for a dialog without the tab widget.
        whenModal([&opened](QWidget *modal) {
            const auto *pages = modal->findChild<QTabWidget *>(QStringLiteral("linkPages"));
            opened = modal->objectName() + QLatin1Char(':') + QString::number(pages ? pages->currentIndex() : -1);
            modal->close();
        });
        actions.at(1)->trigger();
        seen.insert(QStringLiteral("remoteFarmShows"), window.isVisible());
        seen.insert(QStringLiteral("remoteFarmOpens"), opened);
        // The remote farm step left the window visible, so finding it not visible now is the work
        // of the quit item.
        actions.at(2)->trigger();
        seen.insert(QStringLiteral("quitCloses"), !window.isVisible());
    }
    // Revoking the last link leaves the icon in place.
    hub.revoke(QString());
    seen.insert(QStringLiteral("staysAfterRevoke"), tray.isVisible());
    const QByteArray line = QJsonDocument(seen).toJson(QJsonDocument::Compact) + '\n';
    // The test parses the whole of standard output as one JSON document, so nothing else may be
    // printed there.
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    pc.discard();
    return 0;
}

} // namespace

// The offscreen tests drive a hub in this process, through a Pc that init() builds anew for each
// of them. iconUnderATrayHost() works across processes instead: it starts an X server, a tray host
// and a second copy of this executable, whose probe() reports back through its exit code and one
// JSON line. An observation added to probe() therefore needs a matching comparison in that test.
class TestLinkTray : public QObject {
    Q_OBJECT

    Pc pc;

    // Looked up on every call and not kept, because init() replaces pc and a test may call
    // pc.open() again.
    LinkHub &hub() { return *pc.hub; }

private slots:
    void initTestCase() { QVERIFY(ownKeyring()); }

    void init()
    {
        pc = Pc();
        pc.prepare();
        pc.open();
        pc.window().show();
    }

    void cleanup() { pc.discard(); }

    void noTrayOffscreen()
    {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        // Without any link, hiding to the tray leaves the window as it is.
        hub().minimize();
        QVERIFY(pc.window().isVisible());
        QVERIFY(!pc.window().isMinimized());
        shareDirectly(hub(), false);
        hub().wake();
        QVERIFY(hub().tray == nullptr);
        // The missing tray does not keep the link's timer from running.
        QVERIFY(hub().timer.isActive());
        hub().alert(QStringLiteral("North barn  ·  Check miners  10.77.0.1"));
        QCOMPARE(pc.alerts.size(), 1); // raised, and dropped: there is nothing to show it
        hub().minimize();
        QVERIFY(hub().tray == nullptr);
        QVERIFY(pc.window().isVisible());
        // Qt counts a minimised window as visible, so the state flag is what tells minimising from
        // doing nothing. Hiding would leave the user no icon to bring the window back with.
        QVERIFY(pc.window().windowState() & Qt::WindowMinimized);
    }

    void notificationSwitchIsSaved()
    {
        QVERIFY(hub().notifications());
        hub().setNotifications(false);
        QVERIFY(!hub().notifications());
        // QSettings may hold back writes; sync() forces them out before the stored value is read.
        // Opening again below then shows that the switch is also read back.
        pc.window().settings.sync();
        QCOMPARE(pc.fixture.saved(QStringLiteral("linkNotifications")).toBool(), false);
        pc.open();
        QVERIFY(!hub().notifications());
    }

    void startAtSignIn()
    {
        QTemporaryDir config;
        QVERIFY(config.isValid());
        const QByteArray before = qgetenv("XDG_CONFIG_HOME");
        // Points the autostart folder into a temporary directory, so the user's own sign-in
        // entries are not touched.
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        const QString file = config.filePath(QStringLiteral("autostart/QuilBex.desktop"));
        QVERIFY(!hub().startup());
        QVERIFY(hub().startup(true));
        QVERIFY(hub().startup());
        // The leading line break ties the match to the start of a line, so a key that merely ends
        // in "Exec" cannot satisfy it.
        QVERIFY(TestKit::readFile(file).contains("\nExec=\"" + QCoreApplication::applicationFilePath().toUtf8()
                                                 + "\" --background\n"));
        QVERIFY(hub().startup(false));
        QVERIFY(!hub().startup());
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(hub().startup(false)); // nothing to remove
        // qgetenv() gives an empty value for a variable that is unset as well as for an empty one;
        // both end up unset.
        if (before.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", before);
    }

    void iconUnderATrayHost_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QStringList>("menu");
        QTest::newRow("en") << "en" << QStringLiteral("QuilBex   ·   Remote farm")
                            << QStringList{QStringLiteral("Open QuilBex"), QStringLiteral("Remote farm"),
                                           QStringLiteral("Quit")};
        QTest::newRow("ru") << "ru" << QStringLiteral("QuilBex   ·   Удалённая ферма")
                            << QStringList{QStringLiteral("Открыть QuilBex"), QStringLiteral("Удалённая ферма"),
                                           QStringLiteral("Выйти")};
    }

    void iconUnderATrayHost()
    {
        QFETCH(QString, lang);
        QFETCH(QString, tooltip);
        QFETCH(QStringList, menu);
        const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() || trayer.isEmpty())
            QSKIP("Xvfb and trayer are needed for a tray host");
        // Declared before the tray host and the probe, and so destroyed after them.
        Child server;
        const QProcessEnvironment environment = XvfbKit::start(server);
        QVERIFY2(!environment.isEmpty(), "Xvfb did not start");
        Child host;
        host.process.setProcessEnvironment(environment);
        host.process.start(trayer, {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--width"),
                                    QStringLiteral("10")});
        // Tells only that trayer is running, not that its tray is ready; the probe waits for that
        // itself.
        QVERIFY(host.process.waitForStarted(5000));
        Child run;
        run.process.setProcessEnvironment(environment);
        run.process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--probe"), lang});
        // Leaves ample room for the probe's own waits of up to 10 and 5 seconds.
        QVERIFY(run.process.waitForFinished(60000));
        const QByteArray output = run.process.readAllStandardOutput();
        QVERIFY2(run.process.exitCode() == 0, run.process.readAllStandardError().right(2000).constData());
        const QJsonObject seen = QJsonDocument::fromJson(output.trimmed()).object();
        QVERIFY2(!seen.isEmpty(), output.constData());
        // A key the probe never wrote reads as undefined, which equals neither true nor false, so
        // a skipped step fails its comparison here and below.
        QCOMPARE(seen.value(QStringLiteral("icon")), QJsonValue(true));
        QCOMPARE(seen.value(QStringLiteral("visible")), QJsonValue(true));
        QCOMPARE(seen.value(QStringLiteral("placed")), QJsonValue(true));
        QCOMPARE(seen.value(QStringLiteral("tooltip")).toString(), tooltip);
        QCOMPARE(seen.value(QStringLiteral("menu")).toVariant().toStringList(), menu);
        QCOMPARE(seen.value(QStringLiteral("hidden")), QJsonValue(true));
        QCOMPARE(seen.value(QStringLiteral("contextShows")), QJsonValue(false));
        QCOMPARE(seen.value(QStringLiteral("clickShows")), QJsonValue(true));
        QCOMPARE(seen.value(QStringLiteral("doubleClickShows")), QJsonValue(true));
        QCOMPARE(seen.value(QStringLiteral("balloonShows")), QJsonValue(true));
        QCOMPARE(seen.value(QStringLiteral("remoteFarmShows")), QJsonValue(true));
        QCOMPARE(seen.value(QStringLiteral("remoteFarmOpens")).toString(), QStringLiteral("linkDialog:2"));
        QCOMPARE(seen.value(QStringLiteral("quitCloses")), QJsonValue(true));
        QCOMPARE(seen.value(QStringLiteral("staysAfterRevoke")), QJsonValue(true));
    }
};

// Written out because the same executable has two modes: as the test it runs TestLinkTray, and
// with "--probe LANG" it is the client that iconUnderATrayHost() starts.
int main(int argc, char **argv)
{
    // Decided before a QApplication exists, since probe() creates its own and a process may have
    // only one.
    if (argc == 3 && std::strcmp(argv[1], "--probe") == 0) {
        // Hides "--probe" and the language from QApplication. It is a variable because
        // QApplication keeps a reference to the count, which has to outlive the application
        // object.
        int count = 1;
        return probe(count, argv, QString::fromLatin1(argv[2]));
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestLinkTray test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_linktray.moc"
