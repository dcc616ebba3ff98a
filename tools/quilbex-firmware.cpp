// quilbex-firmware CATALOG BRAND MODEL PLATFORM CONTROL_BOARD HASH_BOARD FIRMWARE [--russian]
// quilbex-firmware --hosts
// The firmware comparison of one installed state against the catalog in the file CATALOG (at
// most 16 MiB), as one compact JSON line: {"source","message","releases":[{"version","date",
// "series","notes"}...]}, newest first; --hosts prints the catalog and file-storage hosts and
// the two download pages: {"catalog","storage","whatsminer","antminer"}.
// Exit 0 once printed, 64 on a usage error, 65 for a file over 16 MiB, 66 for an unreadable file.
#include "firmware.h"
#include "vendorhosts.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace {

constexpr qint64 fileLimit = 16 * 1024 * 1024;

int usage()
{
    QTextStream(stderr) << "usage: quilbex-firmware CATALOG BRAND MODEL PLATFORM CONTROL_BOARD HASH_BOARD FIRMWARE [--russian]\n"
                           "       quilbex-firmware --hosts\n";
    return 64;
}

void print(const QJsonObject &object)
{
    QTextStream(stdout) << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() == 1 && args.first() == QLatin1String("--hosts")) {
        print({{QStringLiteral("catalog"), VendorHosts::catalog}, {QStringLiteral("storage"), VendorHosts::storage},
               {QStringLiteral("whatsminer"), VendorHosts::whatsminerPage},
               {QStringLiteral("antminer"), VendorHosts::antminerPage}});
        return 0;
    }
    const bool russian = args.size() == 8 && args.last() == QLatin1String("--russian");
    if (args.size() != 7 && !russian)
        return usage();
    if (args.first().startsWith(QLatin1Char('-')))
        return usage();

    QFile file(args.first());
    if (QFileInfo(file).isDir() || !file.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "quilbex-firmware: cannot read " << file.fileName() << '\n';
        return 66;
    }
    const QByteArray catalog = file.read(fileLimit + 1);
    if (file.error() != QFileDevice::NoError) {
        QTextStream(stderr) << "quilbex-firmware: cannot read " << file.fileName() << '\n';
        return 66;
    }
    if (catalog.size() > fileLimit) {
        QTextStream(stderr) << "quilbex-firmware: " << file.fileName() << " is larger than 16 MiB\n";
        return 65;
    }

    const Firmware::Target target{args.at(1), args.at(2), args.at(3), args.at(4), args.at(5), args.at(6)};
    const Firmware::Result result = Firmware::detail::compare(target, catalog, russian);
    QJsonArray releases;
    for (const Firmware::Release &r : result.releases)
        releases.append(QJsonObject{{QStringLiteral("version"), r.version}, {QStringLiteral("date"), r.date},
                                    {QStringLiteral("series"), r.series}, {QStringLiteral("notes"), r.notes}});
    print({{QStringLiteral("source"), result.source}, {QStringLiteral("message"), result.message},
           {QStringLiteral("releases"), releases}});
    return 0;
}
