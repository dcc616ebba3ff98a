// quilbex-relay: keeps the latest sealed frame of every farm-link channel and direction and
// hands each side what the other left. It never decrypts anything.
#include "relayserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <unistd.h>

namespace {

// The read end wakes the event loop in main, the write end belongs to onSignal; both are -1 until
// pipe() succeeds, which comes before the handlers are installed.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls are not allowed; write() is async-signal-safe, so a byte
// goes into the pipe and the notifier in main turns it into quit().
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

int usage(const QString &why = {})
{
    QTextStream err(stderr);
    if (!why.isEmpty())
        err << "quilbex-relay: " << why << '\n';
    err << "usage: quilbex-relay --listen ADDRESS:PORT [--cert PEM --key PEM] [--ttl S] [--max-channels N]"
           " [--max-bytes N] [--max-connections N] [--max-per-address N] [--header-ms MS] [--rate N]\n";
    return 2;
}

// toLongLong also takes a sign or leading blanks, so the first character must be a digit: "+5" is
// refused. An empty text already fails the conversion, which keeps at(0) in range. On failure *out
// is untouched.
bool number(const QString &text, qint64 least, qint64 *out)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < least || !text.at(0).isDigit())
        return false;
    *out = value;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt's own event loop rather than GLib's: a fifth less work for each connection.
    qputenv("QT_NO_GLIB", "1");
    // The event dispatcher is chosen during construction, so QT_NO_GLIB has to be set before this
    // line.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString listen, certFile, keyFile;
    Relay::Options options;
    // Options come in name and value pairs, and a repeated one overwrites the earlier value. A
    // value that fails its number or range test falls through the remaining comparisons to the
    // "bad option" message.
    for (int i = 0; i < args.size(); ++i) {
        const QString &name = args[i];
        if (i + 1 >= args.size())
            return usage(QStringLiteral("%1 needs a value").arg(name));
        const QString value = args[++i];
        qint64 n = 0;
        if (name == QLatin1String("--listen"))
            listen = value;
        else if (name == QLatin1String("--cert"))
            certFile = value;
        else if (name == QLatin1String("--key"))
            keyFile = value;
        else if (name == QLatin1String("--ttl") && number(value, 1, &n) && n <= 86400)
            options.limits.ttlMs = n * 1000;
        else if (name == QLatin1String("--max-channels") && number(value, 1, &n) && n <= 100000000)
            options.limits.maxChannels = int(n);
        else if (name == QLatin1String("--max-bytes") && number(value, 1, &n))
            options.limits.maxBytes = n;
        else if (name == QLatin1String("--max-connections") && number(value, 1, &n) && n <= 65536)
            options.maxConnections = int(n);
        else if (name == QLatin1String("--max-per-address") && number(value, 0, &n) && n <= 65536)
            options.maxPerAddress = int(n);
        else if (name == QLatin1String("--header-ms") && number(value, 1, &n) && n <= options.requestMs)
            options.headerMs = int(n);
        else if (name == QLatin1String("--rate") && number(value, 0, &n) && n <= 1000000) {
            options.limits.addressRate = int(n);
            // A rate of 10 gives a burst of 20; the cap of 1000000 keeps the doubled value within
            // int.
            options.limits.addressBurst = int(2 * n);
        } else
            return usage(QStringLiteral("bad option %1 %2").arg(name, value));
    }
    // The last colon separates the port, so "[::1]:8443" splits into "[::1]" and "8443"; the
    // brackets then go, since QHostAddress takes the bare address.
    const int colon = int(listen.lastIndexOf(QLatin1Char(':')));
    QString host = listen.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const QHostAddress address(host);
    qint64 port = -1;
    // Port 0 is accepted and lets the kernel choose; the line printed to stdout shows the port in
    // use.
    if (colon <= 0 || address.isNull() || !number(listen.mid(colon + 1), 0, &port) || port > 65535)
        return usage(QStringLiteral("--listen needs ADDRESS:PORT"));
    if (certFile.isEmpty() != keyFile.isEmpty())
        return usage(QStringLiteral("--cert and --key go together"));
    if (certFile.isEmpty() && address != QHostAddress(QStringLiteral("127.0.0.1")))
        return usage(QStringLiteral("plain HTTP only on 127.0.0.1; give --cert and --key"));

    QTextStream err(stderr);
    if (!certFile.isEmpty()) {
        QFile cert(certFile), key(keyFile);
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
            // The key is opened only after the certificate has opened, so an open certificate here
            // means the key failed.
            err << "quilbex-relay: cannot read " << (cert.isOpen() ? keyFile : certFile) << '\n';
            return 1;
        }
        options.certPem = cert.readAll();
        options.keyPem = key.readAll();
    }
    Relay::Server server(options);
    QString error;
    // Reads the certificate and key before the port is bound, so unusable PEM data ends the start
    // before a client can connect.
    if (!server.prepare(&error)) {
        err << "quilbex-relay: " << error << '\n';
        return 1;
    }
    if (!server.listen(address, quint16(port))) {
        err << "quilbex-relay: cannot listen on " << listen << ": " << server.errorString() << '\n';
        return 1;
    }

    if (::pipe(signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // By default a write to a connection the peer has closed could end the whole process; ignored,
    // it comes back as an error.
    std::signal(SIGPIPE, SIG_IGN);

    const QString shown = address.protocol() == QAbstractSocket::IPv6Protocol
                              ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                              : address.toString();
    QTextStream(stdout) << "listening " << (server.secure() ? "https" : "http") << "://" << shown << ':'
                        << server.serverPort() << Qt::endl;

    // Counts only: never a frame or a channel id.
    QTimer report;
    auto log = [&server, &err] {
        const Relay::Counts &c = server.store().counts();
        err << "relay: stored " << c.stored << " delivered " << c.delivered << " empty " << c.empty << " refused "
            << c.refused << " limited " << c.limited << " channels " << server.store().channels() << " bytes "
            << server.store().bytes() << " connections " << server.connections() << Qt::endl;
    };
    QObject::connect(&report, &QTimer::timeout, &app, log);
    report.start(60000);
    const int code = app.exec();
    // One last report after the loop ends covers the time since the previous minute's.
    log();
    return code;
}
