// One program instance taking part in farm links, driven by lines on standard input and
// reporting JSON lines on standard output (for tests of the link between two PCs):
//
//   quilbex-linkpeer --profile DIR [--keyring DIR] [--targets LIST] [--login PROFILE USER PASS]...
//                    [--fake-farm FILE] [--lang en|ru] COMMAND
//
//   site ORIGIN NAME [--control]  one scan, an invitation for every miner that may be shared;
//                                 a line of 8 digits confirms the code, "downgrade" and
//                                 "revoke" do those
//   join ORIGIN CODE              pairs with an invitation
//   run                           the saved links
//
//   quilbex-linkpeer view DATA [--stale] [--view-only] [--waiting] [--status TEXT] [--width N]
//                    [--lang en|ru]
//   shows a farm's published data in the operator's viewer and prints what it shows
//   (linkviewtool.h)
//
// On an operator PC the input line {"send":{"farm":ID,"target":MAC,"action":{...}}} queues a
// command for one miner of a watched farm.
//
// The fake farm is a JSON array of devices in the form of DeviceJson, read in place of the
// miners; remote commands on it reach no miner and answer "Fake farm: nothing sent.". Without
// it the miners are read, and remote commands carried out, for real.
// Events: {"event":"invitation","text":...}, {"event":"awaiting"}, {"event":"confirm",
// "notice":...,"ok":...}, {"event":"pin","name":...,"pin":...}, {"event":"paired","id":...},
// {"event":"status","id":...,"text":...}, {"event":"notice","text":...},
// {"event":"farm","row":{"id","name","url","status","online","control","waiting","data"}} when a
// watched farm's row changes, {"event":"sent","ok":...} for each send line,
// {"event":"command","en":...,"label":...,"ok":...} when a remote command ends on the site and
// {"event":"alert","text":...} for every tray alert.
// Exit 0 at the end of input or on SIGTERM, 1 when a pairing ends unpaired, 2 usage, 3 profile.
#include "dataprotect.h"
#include "devicejson.h"
#include "linkhub.h"
#include "linkviewtool.h"
#include "safejson.h"
#include "window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <atomic>

namespace {

// Set by the signal handler and read by the 100 ms timer in main, which turns it into a normal
// exit from the event loop.
std::atomic<bool> stopRequested{false};

// Only stores a flag, because a signal can land in the middle of an allocation or a stdio call,
// where Qt, malloc and printf must not be entered again.
void onSignal(int)
{
    stopRequested.store(true);
}

// The devices served in place of the telemetry read, by address.
QMap<QString, Device> &fakeFarm()
{
    // Built on first use. loadFakeFarm fills it before the Window exists, and afterwards readFake
    // only looks things up in it.
    static QMap<QString, Device> devices;
    return devices;
}

// Takes the place of Window::readDevice, so the signature has to match although the logins and the
// other texts are ignored.
Device readFake(const QString &ip, const Login &, const Login &, const QMap<QString, Login> &, const QString &,
                const QString &)
{
    // An address outside the fake farm gives a default Device, which the next line still labels
    // with the address that was asked for.
    Device device = fakeFarm().value(ip);
    device.ip = ip;
    return device;
}

// Remote commands on a fake farm reach no miner.
QJsonObject executeFake(const LinkCommands::Request &)
{
    // Reports success, so a command on a fake farm ends as carried out, with the text in both
    // languages.
    return {{QStringLiteral("ok"), true},
            {QStringLiteral("ru"), QStringLiteral("Тестовая ферма: ничего не отправлено.")},
            {QStringLiteral("en"), QStringLiteral("Fake farm: nothing sent.")}};
}

// Refuses the whole file when one device has no address. Devices stored before the bad one stay in
// the map, which does no harm as main exits then. Of two devices with the same address the later
// one wins, and an empty array is accepted.
bool loadFakeFarm(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError error{};
    // Reads at most 4 MiB (4 << 20 = 4194304 bytes). An array that goes on past that loses its
    // closing bracket and fails to parse.
    const QJsonDocument document = SafeJson::parse(file.read(4 << 20), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return false;
    const QJsonArray devices = document.array();
    for (const QJsonValue &value : devices) {
        const Device device = DeviceJson::device(value.toObject());
        if (device.ip.isEmpty())
            return false;
        fakeFarm().insert(device.ip, device);
    }
    return true;
}

// Compact JSON escapes line breaks inside strings, so each event stays on one line. The flush
// matters because stdout into a pipe is fully buffered, and a test waiting for the event would
// otherwise hang.
void emitLine(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

int usage()
{
    std::fputs("usage: quilbex-linkpeer --profile DIR [--keyring DIR] [--targets LIST] [--login PROFILE USER PASS]...\n"
               "                        [--fake-farm FILE] [--lang en|ru] site ORIGIN NAME [--control] | join ORIGIN CODE | run\n"
               "       quilbex-linkpeer view DATA [--stale] [--view-only] [--waiting] [--status TEXT] [--width N]"
               " [--lang en|ru]\n",
               stderr);
    return 2;
}

// Follows the hub and reports what changed.
class Peer {
public:
    // Keeps a reference to the Window's hub, so the Window must outlive the Peer. main declares
    // them in that order.
    Peer(Window &owner, const QString &mode)
        : hub(*owner.hub)
        , command(mode)
    {
    }

    // Reports changes; false once a pairing ended without a link.
    bool poll()
    {
        // An empty notice is remembered without an event, so the same text is reported again when
        // it returns after having been cleared. A notice that comes and goes between two polls is
        // not seen.
        if (hub.notice != notice) {
            notice = hub.notice;
            if (!notice.isEmpty())
                emitLine({{QStringLiteral("event"), QStringLiteral("notice")}, {QStringLiteral("text"), notice}});
        }
        // Collected afresh on every poll, so a link that is gone drops out and is reported anew if
        // it comes back. When an id occurs twice, the later insert wins: pending, then site, then
        // watched. A new link with an empty status gives no event, because the lookup of an
        // unknown id is an empty string too.
        QMap<QString, QString> now;
        if (hub.pending)
            now.insert(hub.pending->id, hub.status(hub.pending));
        if (hub.site)
            now.insert(hub.site->id, hub.status(hub.site));
        for (const LinkHub::Link &farm : qAsConst(hub.watched))
            now.insert(farm->id, hub.status(farm));
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            if (statuses.value(it.key()) != it.value())
                emitLine({{QStringLiteral("event"), QStringLiteral("status")},
                          {QStringLiteral("id"), it.key()},
                          {QStringLiteral("text"), it.value()}});
        statuses = now;

        // Latched, so the event comes once per run even if the hub goes on waiting for the code.
        if (command == QLatin1String("site") && !awaiting && hub.awaitingPin()) {
            awaiting = true;
            emitLine({{QStringLiteral("event"), QStringLiteral("awaiting")}});
        }
        if (command == QLatin1String("join")) {
            if (!pinShown && !hub.pin().isEmpty()) {
                pinShown = true;
                emitLine({{QStringLiteral("event"), QStringLiteral("pin")},
                          {QStringLiteral("name"), hub.inviteName()},
                          {QStringLiteral("pin"), hub.pin()}});
            }
            // Has to come before the check below: when a pairing succeeds and its invitation ends
            // between two polls, paired is already true by the time the missing invitation is
            // looked at, and the run is not taken for a failure.
            if (!paired && !hub.newFarm.isEmpty()) {
                paired = true;
                emitLine({{QStringLiteral("event"), QStringLiteral("paired")}, {QStringLiteral("id"), hub.newFarm}});
            }
            if (!paired && !hub.inviting())
                return false;
        }
        // A farm not seen before compares against an empty object and so is reported at once. One
        // that disappears only drops out of the map, without an event.
        QMap<QString, QJsonObject> rows;
        const QVector<LinkHub::Farm> farms = hub.farms();
        for (const LinkHub::Farm &farm : farms) {
            const QJsonObject row{{QStringLiteral("id"), farm.id},           {QStringLiteral("name"), farm.name},
                                  {QStringLiteral("url"), farm.url},         {QStringLiteral("status"), farm.status},
                                  {QStringLiteral("online"), farm.online},   {QStringLiteral("control"), farm.control},
                                  {QStringLiteral("waiting"), farm.waiting}, {QStringLiteral("data"), farm.data}};
            if (farmRows.value(farm.id) != row)
                emitLine({{QStringLiteral("event"), QStringLiteral("farm")}, {QStringLiteral("row"), row}});
            rows.insert(farm.id, row);
        }
        farmRows = rows;
        // Without an invitation, a hosted link or a code confirmed earlier there is nothing left
        // to wait for. Once shared is set, a later "revoke" no longer counts as a failed pairing.
        if (command == QLatin1String("site") && !hub.inviting() && !hub.hosting() && !shared)
            return false;
        return true;
    }

    // Handles one trimmed input line. JSON lines work with every command, while the code,
    // "downgrade" and "revoke" are for site only. A line that fits none of these is ignored
    // without an event.
    void line(const QString &text)
    {
        // The anchors demand exactly eight ASCII digits: "12345678" is tried as a code, while
        // "1234567" falls through and does nothing.
        static const QRegularExpression digits(QStringLiteral("\\A[0-9]{8}\\z"));
        if (text.startsWith(QLatin1Char('{'))) {
            QJsonParseError error{};
            const QJsonDocument document = SafeJson::parse(text.toUtf8(), &error);
            // A failed parse leaves an empty document, so this lookup then finds no "send" object.
            // Such a line gets no "sent" event.
            const QJsonValue send = document.object().value(QStringLiteral("send"));
            if (error.error == QJsonParseError::NoError && send.isObject()) {
                const QJsonObject request = send.toObject();
                // Missing or wrongly typed fields arrive as empty strings or an empty object, and
                // it is the hub's answer that goes into "ok".
                const bool ok = hub.send(request.value(QStringLiteral("farm")).toString(),
                                         request.value(QStringLiteral("target")).toString(),
                                         request.value(QStringLiteral("action")).toObject());
                emitLine({{QStringLiteral("event"), QStringLiteral("sent")}, {QStringLiteral("ok"), ok}});
            }
            return;
        }
        if (command != QLatin1String("site"))
            return;
        if (digits.match(text).hasMatch()) {
            // The notice in the event is read after this call, so it is the one the hub holds once
            // the code has been tried. The next poll may report the same text again as a "notice"
            // event.
            const bool ok = hub.confirm(text);
            // Stays true once a code was accepted; a wrong code typed later does not clear it.
            shared = shared || ok;
            emitLine({{QStringLiteral("event"), QStringLiteral("confirm")},
                      {QStringLiteral("notice"), hub.notice},
                      {QStringLiteral("ok"), ok}});
        } else if (text == QLatin1String("downgrade")) {
            hub.downgrade();
        } else if (text == QLatin1String("revoke")) {
            hub.revoke(QString());
        }
    }

private:
    LinkHub &hub;
    QString command;
    QString notice;
    QMap<QString, QString> statuses;
    QMap<QString, QJsonObject> farmRows;
    bool awaiting = false;
    bool pinShown = false;
    bool paired = false;
    bool shared = false;
};

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is constructed, since that is when Qt picks its platform
    // plugin. With "offscreen" the Window needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QuilBexCommercial"));

    QStringList args = app.arguments().mid(1);
    // Taken before the options are parsed, so the viewer needs no profile.
    if (!args.isEmpty() && args.first() == QLatin1String("view"))
        return LinkViewTool::run(args.mid(1));
    QString profile;
    QString keyring;
    QString targets;
    QString fake;
    QString lang;
    QMap<QString, Login> logins;
    // Stops at the first argument without "--", so options have to precede the command, and site's
    // own "--control" is left for the count check below.
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        // Takes the next argument as the option's value, or fails when the option was the last
        // one.
        const auto value = [&args](QString &into) {
            if (args.isEmpty())
                return false;
            into = args.takeFirst();
            return true;
        };
        bool ok = true;
        if (option == QLatin1String("--profile"))
            ok = value(profile);
        else if (option == QLatin1String("--keyring"))
            ok = value(keyring);
        else if (option == QLatin1String("--targets"))
            ok = value(targets);
        else if (option == QLatin1String("--fake-farm"))
            ok = value(fake);
        else if (option == QLatin1String("--lang"))
            ok = value(lang) && (lang == QLatin1String("en") || lang == QLatin1String("ru"));
        else if (option == QLatin1String("--login") && args.size() >= 3) {
            // Each part is taken in its own order: profile, user, then password. With fewer than
            // three arguments left the option ends in the usage text, and a repeated PROFILE
            // replaces the earlier login.
            const QString key = args.takeFirst();
            const QString user = args.takeFirst();
            logins.insert(key, Login{user, args.takeFirst()});
        } else
            ok = false;
        if (!ok)
            return usage();
    }
    if (profile.isEmpty() || args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    bool control = false;
    if (command == QLatin1String("site")) {
        if (args.size() == 3 && args.at(2) == QLatin1String("--control"))
            control = true;
        else if (args.size() != 2)
            return usage();
    } else if ((command == QLatin1String("join") && args.size() != 2)
               || (command == QLatin1String("run") && !args.isEmpty())
               || (command != QLatin1String("join") && command != QLatin1String("run")
                   && command != QLatin1String("site"))) {
        return usage();
    }
    // Loaded before the profile folder is touched, so a bad farm file leaves nothing behind on
    // disk.
    if (!fake.isEmpty() && !loadFakeFarm(fake)) {
        std::fputs("quilbex-linkpeer: cannot read the fake farm\n", stderr);
        return 2;
    }

    // Comes after the check for an empty profile, because QDir takes an empty path as the current
    // directory.
    profile = QDir(profile).absolutePath();
    if (!QDir().mkpath(profile) || !QFileInfo(profile).isDir() || !QFileInfo(profile).isWritable()) {
        std::fputs("quilbex-linkpeer: cannot use the profile folder\n", stderr);
        return 3;
    }
    // Moves the keyring to the given folder but keeps the system keyring's owner. It is set before
    // the Window is built.
    if (!keyring.isEmpty())
        DataProtect::setKeyring({QDir(keyring).absolutePath(), DataProtect::systemKeyring().owner});
    {
        // The block ends the QSettings object before the Window opens the same profile. Options
        // that were not given leave the stored values as they are.
        QSettings settings(profile + QStringLiteral("/farm.ini"), QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        if (!targets.isEmpty()) {
            settings.setValue(QStringLiteral("targets"), targets);
            settings.setValue(QStringLiteral("setup"), true);
        }
        if (!lang.isEmpty())
            settings.setValue(QStringLiteral("lang"), lang);
        // Writes the file now, so that status() reflects a failed write.
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            std::fputs("quilbex-linkpeer: cannot write the profile's settings\n", stderr);
            return 3;
        }
    }

    // Done before the Window is constructed, because libcurl wants its global setup finished
    // before other threads use it.
    if (curl_global_init(CURL_GLOBAL_ALL) != 0) {
        std::fputs("quilbex-linkpeer: the HTTP library did not start\n", stderr);
        return 1;
    }
    // Declared before the Window and therefore destroyed after it, on every way out of main, so
    // the library is still up while the Window shuts down.
    struct HttpLibrary {
        ~HttpLibrary() { curl_global_cleanup(); }
    } httpLibrary;
    Window window(profile, nullptr, nullptr);
    // Both hooks are in place before the scan or the pairing starts, so neither begins with the
    // real reader or executor.
    if (!fake.isEmpty()) {
        window.readDevice = &readFake;
        window.hub->executor = &executeFake;
    }
    for (auto it = logins.cbegin(); it != logins.cend(); ++it)
        window.vault.logins.insert(it.key(), it.value());
    Peer peer(window, command);
    window.hub->commanded = [](const QString &label, bool ok, const QString &, const QString &en) {
        emitLine({{QStringLiteral("event"), QStringLiteral("command")},
                  {QStringLiteral("en"), en},
                  {QStringLiteral("label"), label},
                  {QStringLiteral("ok"), ok}});
    };
    window.hub->alerted = [](const QString &text) {
        emitLine({{QStringLiteral("event"), QStringLiteral("alert")}, {QStringLiteral("text"), text}});
    };

    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    int code = 0;
    bool following = false; // the hub is followed once the pairing or the links are under way
    QTimer poll;
    poll.setInterval(100);
    // The captured references are locals of main, which stay alive until app.exec() has returned.
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (stopRequested.load()) {
            app.exit(code);
            return;
        }
        // While site is still scanning there is neither an invitation nor a hosted link, which
        // poll() would take for a failed pairing. Hence the wait for following. With "run", poll()
        // never returns false.
        if (following && !peer.poll()) {
            code = 1;
            app.exit(code);
        }
    });

    // Holds the unfinished end of the input between reads: "1234" followed by "5678\n" gives one
    // line, "12345678".
    QByteArray pendingInput;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input or a read error. The notifier is switched off because a closed pipe stays
        // readable and would keep firing. Text without a final newline is not carried out.
        if (got <= 0) {
            input.setEnabled(false);
            app.exit(code);
            return;
        }
        pendingInput.append(buffer, static_cast<int>(got));
        int end = 0;
        while ((end = pendingInput.indexOf('\n')) >= 0) {
            // Decoding whole lines only keeps a UTF-8 character that was split between two reads
            // intact. The trim also removes the "\r" of a CRLF ending.
            const QString text = QString::fromUtf8(pendingInput.left(end)).trimmed();
            pendingInput.remove(0, end + 1);
            peer.line(text);
        }
    });

    if (command == QLatin1String("site")) {
        const QString origin = args.at(0);
        const QString name = args.at(1);
        window.scanStart(QStringList());
        // The texts are copied into the lambda because they belong to this block, which is left
        // before the timer fires.
        QTimer::singleShot(0, &app, [&, origin, name, control] {
            // The scan ends on the event loop; the invitation follows it.
            auto *wait = new QTimer(&app);
            wait->setInterval(50);
            QObject::connect(wait, &QTimer::timeout, &app, [&, wait, origin, name, control] {
                if (window.scanning)
                    return;
                // Stopped first, so the invitation is offered once. The timer is deleted later
                // because its own signal is being handled here.
                wait->stop();
                wait->deleteLater();
                // On a refusal one last poll prints the hub's notice before the program ends with
                // 1.
                if (!window.hub->offer(origin, name, control, window.hub->candidates())) {
                    peer.poll();
                    code = 1;
                    app.exit(code);
                    return;
                }
                // The text has three parts divided by bars, QuilBex|ORIGIN|CODE; the last two are
                // what "join" takes as arguments.
                emitLine({{QStringLiteral("event"), QStringLiteral("invitation")},
                          {QStringLiteral("text"), QStringLiteral("QuilBex|") + origin + QLatin1Char('|')
                                                       + window.hub->inviteCode()}});
                following = true;
            });
            wait->start();
        });
    } else {
        // The event loop is not running yet, so a refused pairing returns from main directly;
        // app.exit() would have no effect here.
        if (command == QLatin1String("join") && !window.hub->join(args.at(0), args.at(1))) {
            peer.poll();
            return 1;
        }
        following = true;
    }
    poll.start();
    return app.exec();
}
