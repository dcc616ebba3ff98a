// Two PCs pairing as separate programs: quilbex-relay and two quilbex-linkpeer instances on
// their own profiles, each serving a few miners on 10.77.0.x from a file (no miner is
// reached), talking over the relay on 127.0.0.1.
#include "relayprocess.h"
#include "testkit.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString binary(const char *relative)
{
    return QDir(QUILBEX_BINARY_DIR).filePath(QLatin1String(relative));
}

// A program whose output is read as lines.
struct Program {
    QProcess process;
    // Each line read so far, in order. Lines are never removed, so a wait can find an event that
    // arrived while the test was busy with the other program.
    QList<QByteArray> lines;

    void start(const QString &path, const QStringList &args)
    {
        // Keeps standard error apart, so that diagnostics cannot end up in the middle of the JSON
        // lines.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(path, args);
    }

    // The first output line for which match holds, waiting up to ms.
    QByteArray waitLine(const std::function<bool(const QByteArray &)> &match, int ms = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        // Each call searches again from the first line ever read. Waiting twice for the same event
        // therefore returns the same line, and a caller that wants a later one needs a stricter
        // match. Within one call match sees each line once, so it may count.
        int seen = 0;
        while (clock.elapsed() < ms) {
            while (process.canReadLine())
                lines << process.readLine().trimmed();
            for (; seen < lines.size(); ++seen)
                if (match(lines.at(seen)))
                    return lines.at(seen);
            // A program that has ended sends nothing more, so the wait stops early. The second
            // condition allows another pass for lines that arrived after the loop above had
            // drained the output.
            if (process.state() == QProcess::NotRunning && !process.canReadLine())
                return {};
            // Waits in short slices so that the time limit and the end of the program are noticed.
            // No event loop runs here, and this call is what moves the program's output into the
            // buffer.
            process.waitForReadyRead(100);
        }
        return {};
    }

    // The first JSON line with this "event" (and, when given, this "text").
    QJsonObject waitEvent(const QString &event, const QString &text = QString(), int ms = 20000)
    {
        const QByteArray line = waitLine(
            [&](const QByteArray &candidate) {
                // A line that is not JSON gives an empty object, whose event is an empty string,
                // so it is passed over.
                const QJsonObject object = QJsonDocument::fromJson(candidate).object();
                return object.value(QStringLiteral("event")).toString() == event
                       && (text.isEmpty() || object.value(QStringLiteral("text")).toString() == text);
            },
            ms);
        // When nothing matched, the line is empty and so is the object. Callers test isEmpty() to
        // detect a timeout or an early exit.
        return QJsonDocument::fromJson(line).object();
    }

    // Closes standard input and returns the exit code.
    int finish()
    {
        // The end of input is the signal to quit. QProcess first delivers what was already
        // written, so a line sent just before is not lost.
        process.closeWriteChannel();
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        // Picks up what was printed between the last wait and the exit, so that checks on lines
        // after finish() cover the closing output too.
        while (process.canReadLine())
            lines << process.readLine().trimmed();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    ~Program()
    {
        // A failed check returns from the test function at once, possibly with programs still
        // running. They are killed and waited for here, so none goes on using the relay or its
        // profile during the next test.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

// MAC addresses are in the plain lowercase form that a command must name as its target. The
// addresses match the range that the tests pass with --targets.
const char farmJson[] = R"([
  {"ip":"10.77.0.1","mac":"a0b1c2d3e401","brand":"Antminer","model":"Antminer S19","rate":100,"online":true},
  {"ip":"10.77.0.2","mac":"a0b1c2d3e402","brand":"Antminer","model":"Antminer S19","rate":98,"online":true},
  {"ip":"10.77.0.3","mac":"a0b1c2d3e403","brand":"WhatsMiner","model":"M50S","rate":120,"online":true}
])";

} // namespace

// One relay and one temporary folder serve the whole run. Each test starts its programs with
// profile names of its own inside that folder, so links saved by one test do not appear in
// another. The programs report JSON events on standard output and take verification codes or
// commands as lines on standard input. A test thus waits for an event from one program, hands its
// content to the other and waits for the effect there.
class TestLinkPeers : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    RelayProcess relay;
    // The relay's address, known only once it has started. The site and the operator must both be
    // given the same one.
    QString origin;

    // Options common to the runs: a profile folder by name, one key folder shared by the profiles,
    // and English, because the tests compare the shown texts word for word.
    QStringList peer(const QString &profile, const QStringList &command) const
    {
        return QStringList{QStringLiteral("--profile"), dir.filePath(profile), QStringLiteral("--keyring"),
                           dir.filePath(QStringLiteral("keys")), QStringLiteral("--lang"), QStringLiteral("en")}
               + command;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(TestKit::writeFile(dir.filePath(QStringLiteral("farm.json")), farmJson));
        QVERIFY(relay.start());
        origin = relay.origin;
    }

    void pairAndRestart()
    {
        Program site;
        site.start(binary("tools/quilbex-linkpeer"),
                   peer(QStringLiteral("site"),
                        {QStringLiteral("--targets"), QStringLiteral("10.77.0.1-10.77.0.3"), QStringLiteral("--fake-farm"),
                         dir.filePath(QStringLiteral("farm.json")), QStringLiteral("site"), origin,
                         QStringLiteral("North barn")}));
        const QJsonObject invitation = site.waitEvent(QStringLiteral("invitation"));
        // The invitation text has three fields separated by bars: the program name, the relay's
        // address and the code. The viewer is given the last two as separate arguments.
        const QStringList parts = invitation.value(QStringLiteral("text")).toString().split(QLatin1Char('|'));
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts.at(0), QStringLiteral("QuilBex"));
        QCOMPARE(parts.at(1), origin);
        // The viewer is started only after the site reports that it is waiting, so there is
        // somebody to join.
        QVERIFY(!site.waitEvent(QStringLiteral("status"), QStringLiteral("Waiting for the other PC")).isEmpty());

        Program viewer;
        viewer.start(binary("tools/quilbex-linkpeer"), peer(QStringLiteral("operator"), {QStringLiteral("join"), origin, parts.at(2)}));
        // The viewer shows the code and the site has to enter it, so the test carries it from one
        // program to the other as the owner would.
        const QJsonObject pin = viewer.waitEvent(QStringLiteral("pin"));
        QCOMPARE(pin.value(QStringLiteral("name")).toString(), QStringLiteral("North barn"));
        const QString code = pin.value(QStringLiteral("pin")).toString();
        QCOMPARE(code.size(), 8);
        QVERIFY(!site.waitEvent(QStringLiteral("awaiting")).isEmpty());
        QVERIFY(!site.waitEvent(QStringLiteral("status"), QStringLiteral("Waiting for the owner")).isEmpty());

        // The wrong code must really be wrong: it is 00000000 unless that happens to be the right
        // one, and then 11111111. The refusal must not end the pairing, since the right code is
        // entered next.
        site.process.write(code == QLatin1String("00000000") ? "11111111\n" : "00000000\n");
        QCOMPARE(site.waitEvent(QStringLiteral("confirm")).value(QStringLiteral("notice")).toString(),
                 QStringLiteral("Verification code mismatch."));
        site.process.write(code.toLatin1() + '\n');
        QJsonObject confirmed;
        // The refused confirmation is still among the kept lines, and waitEvent would return it
        // again. The match therefore insists on ok and saves the object; after a timeout that
        // object stays empty and the check below fails.
        site.waitLine([&confirmed](const QByteArray &line) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value(QStringLiteral("event")).toString() != QLatin1String("confirm")
                || !object.value(QStringLiteral("ok")).toBool())
                return false;
            confirmed = object;
            return true;
        });
        QCOMPARE(confirmed.value(QStringLiteral("ok")).toBool(), true);

        const QString id = viewer.waitEvent(QStringLiteral("paired")).value(QStringLiteral("id")).toString();
        QCOMPARE(id.size(), 32);
        // The link's 32-character id is also the name of its file in the operator's profile.
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("operator/links/")) + id + QStringLiteral(".dpapi")));
        QCOMPARE(QDir(dir.filePath(QStringLiteral("site/links"))).entryList(QDir::Files).size(), 1);
        // Both sides must have come online with the new key before they are closed, which shows
        // that they agreed on it and not merely that a file was written.
        QVERIFY(!viewer.waitEvent(QStringLiteral("status"), QStringLiteral("Online")).isEmpty());
        QVERIFY(!site.waitEvent(QStringLiteral("status"), QStringLiteral("Online")).isEmpty());
        QCOMPARE(site.finish(), 0);
        QCOMPARE(viewer.finish(), 0);

        // Both links come back in new instances; neither output nor profile holds the invitation.
        Program again;
        // Only the profile and the command "run" are given, with no address or code, so the same
        // id in the first status can only come from the saved link.
        again.start(binary("tools/quilbex-linkpeer"), peer(QStringLiteral("operator"), {QStringLiteral("run")}));
        const QJsonObject status = again.waitEvent(QStringLiteral("status"));
        QCOMPARE(status.value(QStringLiteral("id")).toString(), id);
        QCOMPARE(again.finish(), 0);
        // Drops the "QB-" in front; the rest is the invitation's 32 bytes in the URL form of
        // base64.
        const QByteArray invite = QByteArray::fromBase64(parts.at(2).mid(3).toLatin1(), QByteArray::Base64UrlEncoding);
        QCOMPARE(invite.size(), 32);
        // Looks for the invitation as raw bytes, as hex and as the code that was typed in. The
        // site's output is left out because its invitation event prints the code on purpose; from
        // the profiles, farm.ini is examined.
        for (const QByteArray &form : {invite, invite.toHex(), parts.at(2).toLatin1()}) {
            QVERIFY(!viewer.lines.join('\n').contains(form));
            QVERIFY(!again.lines.join('\n').contains(form));
            for (const QString &profile : {QStringLiteral("site"), QStringLiteral("operator")})
                QVERIFY(!TestKit::readFile(dir.filePath(profile + QStringLiteral("/farm.ini"))).contains(form));
        }
    }

    void commandFromTheOperator()
    {
        Program site;
        // Compared with the pairing test, this site also stores a login and is started with
        // --control, which the reboot below depends on.
        site.start(binary("tools/quilbex-linkpeer"),
                   peer(QStringLiteral("control-site"),
                        {QStringLiteral("--targets"), QStringLiteral("10.77.0.1-10.77.0.3"), QStringLiteral("--fake-farm"),
                         dir.filePath(QStringLiteral("farm.json")), QStringLiteral("--login"), QStringLiteral("Default"),
                         QStringLiteral("root"), QStringLiteral("root"), QStringLiteral("site"), origin,
                         QStringLiteral("West barn"), QStringLiteral("--control")}));
        // Everything from the third field on, which is the code alone.
        const QString code = site.waitEvent(QStringLiteral("invitation")).value(QStringLiteral("text")).toString().section(
            QLatin1Char('|'), 2);
        Program viewer;
        viewer.start(binary("tools/quilbex-linkpeer"),
                     peer(QStringLiteral("control-operator"), {QStringLiteral("join"), origin, code}));
        const QString pin = viewer.waitEvent(QStringLiteral("pin")).value(QStringLiteral("pin")).toString();
        QVERIFY(!site.waitEvent(QStringLiteral("awaiting")).isEmpty());
        site.process.write(pin.toLatin1() + '\n');
        // QProcess only buffers the write, and the waits that follow serve the viewer's process,
        // not the site's. Without this call the code could stay in the buffer while the viewer
        // waits to be confirmed.
        QVERIFY(site.process.waitForBytesWritten(5000));
        const QString id = viewer.waitEvent(QStringLiteral("paired")).value(QStringLiteral("id")).toString();

        // The row follows the farm until it is online with control.
        QJsonObject row;
        // Farm events repeat as the state changes, and early ones may still be offline or without
        // control. The search stops at the first match, so row is left holding exactly that
        // event's row for the checks below.
        QVERIFY(!viewer
                     .waitLine(
                         [&row](const QByteArray &line) {
                             const QJsonObject object = QJsonDocument::fromJson(line).object();
                             row = object.value(QStringLiteral("row")).toObject();
                             return object.value(QStringLiteral("event")).toString() == QLatin1String("farm")
                                    && row.value(QStringLiteral("online")).toBool()
                                    && row.value(QStringLiteral("control")).toBool();
                         },
                         30000)
                     .isEmpty());
        QCOMPARE(row.value(QStringLiteral("id")).toString(), id);
        QCOMPARE(row.value(QStringLiteral("name")).toString(), QStringLiteral("West barn"));
        QCOMPARE(row.value(QStringLiteral("url")).toString(), origin);
        QCOMPARE(row.value(QStringLiteral("status")).toString(), QStringLiteral("Online"));
        QCOMPARE(row.value(QStringLiteral("waiting")), QJsonValue(false));
        QCOMPARE(row.value(QStringLiteral("data")).toObject().value(QStringLiteral("farmId")).toString(), id);
        // All the miners of the farm file have reached the operator, which the commands below need
        // in order to name a target.
        QCOMPARE(row.value(QStringLiteral("data")).toObject().value(QStringLiteral("devices")).toArray().size(), 3);

        int sent = 0;
        // Writes one command line for the viewer and returns the ok value of its answer. That
        // value says whether the viewer took the command, not whether it was carried out.
        const auto send = [&viewer, &id, &sent](const QString &target) {
            const QJsonObject line{{QStringLiteral("send"),
                                    QJsonObject{{QStringLiteral("farm"), id},
                                                {QStringLiteral("target"), target},
                                                {QStringLiteral("action"),
                                                 QJsonObject{{QStringLiteral("kind"), QStringLiteral("reboot")}}}}}};
            viewer.process.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
            // The answer to this line is the next "sent" event.
            int count = 0;
            // Old answers stay in the kept lines, so the nth command is matched with the nth
            // "sent" event. For the second command the first answer raises count to 1 and is
            // passed over, and the next one makes it 2.
            const int wanted = ++sent;
            const QByteArray answer = viewer.waitLine([&count, wanted](const QByteArray &output) {
                return QJsonDocument::fromJson(output).object().value(QStringLiteral("event")) == QLatin1String("sent")
                       && ++count == wanted;
            });
            return QJsonDocument::fromJson(answer).object().value(QStringLiteral("ok"));
        };
        // The target is compared as written: the same MAC in capitals is refused, and the
        // published lowercase form on the next line is accepted.
        QCOMPARE(send(QStringLiteral("A0B1C2D3E402")), QJsonValue(false));
        QCOMPARE(send(QStringLiteral("a0b1c2d3e402")), QJsonValue(true));
        const QJsonObject done = site.waitEvent(QStringLiteral("command"), QString(), 30000);
        QCOMPARE(done.value(QStringLiteral("label")).toString(), QStringLiteral("10.77.0.2  ·  reboot"));
        QCOMPARE(done.value(QStringLiteral("en")).toString(), QStringLiteral("Fake farm: nothing sent."));
        QCOMPARE(done.value(QStringLiteral("ok")), QJsonValue(true));
        // The result must also travel back over the relay and appear in the operator's status,
        // which is the only place where the operator sees it.
        QVERIFY(!viewer
                     .waitLine(
                         [](const QByteArray &line) {
                             return QJsonDocument::fromJson(line).object().value(QStringLiteral("row")).toObject().value(
                                        QStringLiteral("status"))
                                    == QStringLiteral("Online  ·  Done. Fake farm: nothing sent.");
                         },
                         30000)
                     .isEmpty());
        QCOMPARE(site.finish(), 0);
        QCOMPARE(viewer.finish(), 0);
    }

    void usageAndProfileErrors()
    {
        QProcess tool;
        // A profile without a command is a usage error, reported as 2. The same QProcess object
        // can be started again because each run has finished before the next begins.
        tool.start(binary("tools/quilbex-linkpeer"), {QStringLiteral("--profile"), dir.filePath(QStringLiteral("x"))});
        QVERIFY(tool.waitForFinished(20000));
        QCOMPARE(tool.exitCode(), 2);
        // A regular file stands where the profile folder should be, so the profile cannot be
        // opened, which has the exit code 3.
        QVERIFY(TestKit::writeFile(dir.filePath(QStringLiteral("file")), "not a folder"));
        tool.start(binary("tools/quilbex-linkpeer"), {QStringLiteral("--profile"), dir.filePath(QStringLiteral("file")),
                                                      QStringLiteral("run")});
        QVERIFY(tool.waitForFinished(20000));
        QCOMPARE(tool.exitCode(), 3);
        // The options and the relay address are in order here, so the exit code 1 comes from the
        // malformed code.
        tool.start(binary("tools/quilbex-linkpeer"),
                   peer(QStringLiteral("bad"), {QStringLiteral("join"), origin, QStringLiteral("QB-not-a-code")}));
        QVERIFY(tool.waitForFinished(20000));
        QCOMPARE(tool.exitCode(), 1);
    }
};

QTEST_GUILESS_MAIN(TestLinkPeers)
#include "test_linkpeers.moc"
