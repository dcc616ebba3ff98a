// The firmware catalog comparison: the verdicts of both languages over small catalogs, the
// tests a catalog entry must pass, and the request against a simulated catalog service with
// its faults (redirect, oversize, wrong host, unknown authority, TLS 1.1); the typed reference
// and the SHA-256 of a local image.
#include "firmware.h"
#include "catalogserver.h"
#include "simulator.h"
#include "testkit.h"
#include "vendorhosts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sys/stat.h>

#include <curl/curl.h>

// Runs the firmware verdicts over JSON catalogs built in memory, then repeats the essential cases
// over HTTPS against a simulated server. The builder functions make one folder entry and release
// entries that point to it, and the data tables vary them a little per row, so a changed verdict
// has one cause. The comparison tests call Firmware::detail::compare directly; the request tests
// go through fetch(), which resets the shared server first. initTestCase starts that server for
// the whole class, so even the offline tests need port 443. The metatype declaration lets a target
// be a column of a data table.
Q_DECLARE_METATYPE(Firmware::Target)

namespace {

const QString A_en = "Automatic matching unavailable. Check your model and revision with the manufacturer.";
const QString A_ru = "Автоподбор недоступен. Сверьте модель и ревизию на сайте производителя.";
const QString B_en = "Automatic comparison requires an identified M3x, M5x, M6x or M7x model with an H616 (CB6) controller.";
const QString B_ru = "Для автоматического сравнения нужна известная серия M3x, M5x, M6x или M7x и контроллер H616 (CB6).";
const QString C_en = "Could not verify the official catalog. Latest version unknown.";
const QString C_ru = "Не удалось проверить официальный каталог. Последняя версия неизвестна.";
const QString D_en = "No verifiable catalog entries for this series and controller.";
const QString D_ru = "В каталоге не найдено проверяемых записей для этой серии и контроллера.";
// Appended to verdicts E to H. It has to stand above them, because the strings of one source file
// are initialised from top to bottom and E_en is built from this one.
const QString K_en = " Exact board revision and migration path remain unverified.";
const QString K_ru = " Совместимость конкретной ревизии и переход с этой прошивки не подтверждены.";
const QString E_en = "The catalog lists a newer build for this series and controller." + K_en;
const QString E_ru = "В каталоге есть более новая сборка для серии и контроллера." + K_ru;
const QString F_en = "Installed build is newer. Do not downgrade." + K_en;
const QString F_ru = "Установленная сборка новее. Понижать версию нельзя." + K_ru;
const QString G_en = "Base build numbers match. No reinstall needed." + K_en;
const QString G_ru = "Номер базовой сборки совпадает. Повторная установка не требуется." + K_ru;
const QString H_en = "Unrecognized installed build. Update path unknown." + K_en;
const QString H_ru = "Версия устройства не распознана. Порядок обновления неизвестен." + K_ru;

// Meets both conditions on the notes: the series is named in item 1.1, and item 1.2 names the
// controller. The entry table breaks one of them at a time.
const QString goodNotes = "1.1 Applies to M30 series. 1.2 Support only for H616 (CB6) type";

// A target that qualifies for the comparison. Its default build 20250101.10 is older than the
// 20260101.01 used in most catalogs, so a release that gets listed leads to verdict E.
Firmware::Target m30(const QString &firmware = "20250101.10")
{
    return {"WhatsMiner", "M30S++_VH60", "H616", "CB6_V10", "HB123", firmware};
}

// The defaults are a folder that m30() accepts. A release reaches it through the id, so the id
// given here must equal the parentId of the file entry.
QJsonObject folderEntry(int id, const QString &name = "M3x Series", const QString &parent = "Firmware")
{
    return {{"id", id}, {"nameEn", name}, {"parentNameEn", parent}, {"gmtModified", "2026-01-01 00:00:00"}};
}

// The parentId is fixed at 12, so the release counts only beside folderEntry(12). The build goes
// into both the name and the link, since a link that lacks the build gets the entry skipped.
QJsonObject fileEntry(const QString &build, const QString &date = "2026-02-03 10:00:00", const QString &notes = goodNotes)
{
    const QString name = "WhatsMiner-M3x-all-" + build + ".bin";
    return {{"id", 100}, {"parentId", 12}, {"parentNameEn", "M3x Series"}, {"nameEn", name}, {"gmtModified", date},
            {"fileEnUrl", "https://" + VendorHosts::storage + "/firmware/" + name}, {"fileInstructionEn", notes}};
}

QByteArray catalog(const QJsonArray &entries)
{
    return QJsonDocument(entries).toJson(QJsonDocument::Compact);
}

// Starts from an entry that would be listed and replaces one key, so a refusal can come from
// nothing else. Changing nameEn leaves the link as it was, with the good build in it.
QByteArray catalogWith(const QString &key, const QJsonValue &value)
{
    QJsonObject file = fileEntry("20260101.01");
    if (value.isUndefined())
        file.remove(key);
    else
        file.insert(key, value);
    return catalog({folderEntry(12), file});
}

// Keeps the order of the result, so comparing this list also checks the sorting, newest first.
QStringList versions(const Firmware::Result &r)
{
    QStringList out;
    for (const Firmware::Release &release : r.releases)
        out << release.version;
    return out;
}

} // namespace

class TestFirmware : public QObject {
    Q_OBJECT

private:
    Sim::Simulator sim;
    // The name must agree with the one put into the endpoint in initTestCase; the fetched test
    // expects it in both the Host header and the SNI.
    Sim::CatalogServer server{QStringLiteral("catalog.quilbex.test")};
    QString serverIp;
    // Holds the authority certificate. The endpoint keeps only its path, so the directory must
    // last as long as requests are made; it is deleted together with the test object.
    QTemporaryDir folder;
    // Filled once in initTestCase. When a check fails there, Qt Test runs none of the test
    // functions, so they never see it half set.
    Firmware::detail::Endpoint endpoint;

    // Sets the server's behaviour and empties its log before the request, so the counts a test
    // reads afterwards belong to this one call. The language is fixed to English, hence the _en
    // messages in the tests that use it.
    Firmware::Result fetch(const Sim::CatalogServer::Settings &settings, const Firmware::Target &target = m30())
    {
        server.setSettings(settings);
        server.clearLog();
        return Firmware::detail::check(target, false, endpoint);
    }

private slots:
    // The order matters: the proxy variables go first so that no request is diverted, and the
    // catalog server is installed before the simulator starts. HTTP_PROXY in capitals is absent
    // from the list because libcurl ignores that spelling.
    void initTestCase()
    {
        // The library's proxy handling stays as it is in the program; no proxy here.
        for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            qunsetenv(name);
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        serverIp = TestKit::loopbackAddress();
        server.install(sim, serverIp);
        QString error;
        // On Linux, ports below 1024 are normally reserved for privileged processes, hence the
        // hint in the failure text.
        QVERIFY2(sim.start(&error), qPrintable(error + " (port 443 needs root)"));
        QVERIFY(folder.isValid());
        const QString ca = folder.filePath("authority.pem");
        QVERIFY(TestKit::writeFile(ca, server.authorityPem()));
        // The certificate comes from a test authority that no system store contains, so its file
        // is handed over with the host, port and address.
        endpoint = {QStringLiteral("catalog.quilbex.test"), 443, serverIp, ca};
    }

    // The simulator stops before libcurl is cleaned up, the reverse of the order in initTestCase.
    void cleanupTestCase()
    {
        sim.stop();
        curl_global_cleanup();
    }

    // The columns must keep the names that compare() fetches and the order in which the rows
    // stream their values. Most rows use a catalog that is good in itself, so the target decides.
    void compare_data()
    {
        QTest::addColumn<Firmware::Target>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("versions");
        const QByteArray one = catalog({folderEntry(12), fileEntry("20260101.01")});
        // The builds are deliberately out of order: December 2025, January 2026, June 2025. The
        // rows below expect 20260101.01, 20251201.02, 20250601.09.
        const QByteArray three = catalog({folderEntry(12), fileEntry("20251201.02"), fileEntry("20260101.01"), fileEntry("20250601.09")});
        const Firmware::Target ant{"Antminer", "S19", "", "", "", "1.0"};

        QTest::newRow("Antminer") << ant << one << false << A_en << QStringList();
        QTest::newRow("Antminer, Russian") << ant << one << true << A_ru << QStringList();
        QTest::newRow("Avalon") << Firmware::Target{"Avalon", "A1246", "", "", "", ""} << one << false << A_en << QStringList();
        // The brand is compared by letter case, unlike the model, platform and board in the next
        // row.
        QTest::newRow("brand in other letter case") << Firmware::Target{"whatsminer", "M30S", "H616", "CB6", "", ""} << one
                                                    << false << A_en << QStringList();
        // Blanks around the fields, letter case and the brand word before the model are all
        // tolerated. The installed build equals the listed one, hence verdict G.
        QTest::newRow("lower-case model, platform and board qualify")
            << Firmware::Target{"WhatsMiner", " whatsminer m30s++_vh60 ", "h616", " cb6_v10", "", "20260101.01"} << one
            << false << G_en << QStringList{"20260101.01"};
        QTest::newRow("M20S") << Firmware::Target{"WhatsMiner", "M20S", "H616", "CB6", "", ""} << one << false << B_en
                              << QStringList();
        QTest::newRow("M20S, Russian") << Firmware::Target{"WhatsMiner", "M20S", "H616", "CB6", "", ""} << one << true
                                       << B_ru << QStringList();
        QTest::newRow("platform H6") << Firmware::Target{"WhatsMiner", "M30S", "H6", "CB6", "", ""} << one << false << B_en
                                     << QStringList();
        QTest::newRow("control board CB4") << Firmware::Target{"WhatsMiner", "M30S", "H616", "CB4_V10", "", ""} << one
                                           << false << B_en << QStringList();
        // Two plus signs are a known model, as in m30(); a third one makes it unknown.
        QTest::newRow("model M30S+++") << Firmware::Target{"WhatsMiner", "M30S+++", "H616", "CB6", "", ""} << one << false
                                       << B_en << QStringList();
        // This is valid JSON, but the catalog must be an array at the top level.
        QTest::newRow("top level an object") << m30() << QByteArray("{\"data\":[]}") << false << C_en << QStringList();
        QTest::newRow("not JSON, Russian") << m30() << QByteArray("<html>") << true << C_ru << QStringList();
        QTest::newRow("no body") << m30() << QByteArray() << false << C_en << QStringList();
        // Blanks after the array keep the JSON valid, so only the size can cause the refusal. The
        // padding is 1048577 minus the length of the catalog, which gives one byte over 1 MiB; the
        // next catalog stops exactly at the limit and is read.
        QByteArray big = one;
        big.append(QByteArray(1048577 - big.size(), ' '));
        QTest::newRow("1,048,577 bytes") << m30() << big << false << C_en << QStringList();
        QByteArray limit = one;
        limit.append(QByteArray(1048576 - limit.size(), ' '));
        QTest::newRow("1,048,576 bytes") << m30() << limit << false << E_en << QStringList{"20260101.01"};
        // The installed 20251201.02 is below the newest 20260101.01. The list is not cut to newer
        // builds: the installed one and the older 20250601.09 are shown too.
        QTest::newRow("older installed: newer listed") << m30("20251201.02") << three << false << E_en
                                                       << QStringList{"20260101.01", "20251201.02", "20250601.09"};
        QTest::newRow("older installed, Russian") << m30("20251201.02") << three << true << E_ru
                                                  << QStringList{"20260101.01", "20251201.02", "20250601.09"};
        // The .Rel1 ending does not count, so 20260101.01.Rel1 equals 20260101.01. The next row
        // shows the same for a lower-case .rel without a number and for blanks around the build.
        QTest::newRow("newest with .Rel1 is the same build") << m30("20260101.01.Rel1") << three << false << G_en
                                                             << QStringList{"20260101.01", "20251201.02", "20250601.09"};
        QTest::newRow("same build, Russian") << m30(" 20260101.01.rel ") << three << true << G_ru
                                             << QStringList{"20260101.01", "20251201.02", "20250601.09"};
        // 20260301.00 is newer than 20260101.01 because the date part decides before the number
        // after the dot.
        QTest::newRow("installed newer") << m30("20260301.00") << three << false << F_en
                                         << QStringList{"20260101.01", "20251201.02", "20250601.09"};
        QTest::newRow("installed newer, Russian") << m30("20260301.00") << three << true << F_ru
                                                  << QStringList{"20260101.01", "20251201.02", "20250601.09"};
        // Without a dated build there is nothing to compare, yet the releases are still listed.
        // The next row has the right shape, but month 13 makes it equally unrecognised.
        QTest::newRow("installed V1.4") << m30("V1.4") << one << false << H_en << QStringList{"20260101.01"};
        QTest::newRow("installed in a 13th month, Russian") << m30("20261301.01") << one << true << H_ru
                                                            << QStringList{"20260101.01"};
        // The catalog is readable and merely holds no release, so the verdict is D and not C,
        // which stands for a catalog that could not be verified.
        QTest::newRow("no entry passes") << m30() << catalog({folderEntry(12)}) << false << D_en << QStringList();
        QTest::newRow("no entry passes, Russian") << m30() << catalog({folderEntry(12)}) << true << D_ru << QStringList();
        // M50S is a supported model and so gets past verdict B, but a release in the M3x folder is
        // not offered for it.
        QTest::newRow("M50 does not read the M3x folder")
            << Firmware::Target{"WhatsMiner", "M50S", "H616", "CB6", "", ""} << one << false << D_en << QStringList();
    }

    void compare()
    {
        QFETCH(Firmware::Target, target);
        QFETCH(QByteArray, body);
        QFETCH(bool, russian);
        QFETCH(QString, message);
        QFETCH(QStringList, versions);
        const Firmware::Result r = Firmware::detail::compare(target, body, russian);
        QCOMPARE(r.message, message);
        // The leading colons reach the helper function; QFETCH has just declared a local variable
        // of the same name that would hide it.
        QCOMPARE(::versions(r), versions);
        // The source follows from the brand alone, so it is expected in refusals as well. The
        // sources() test pins its actual values.
        QCOMPARE(r.source, Firmware::source(target.brand));
    }

    // Each row changes one key of the one release; it is listed or skipped.
    void entry_data()
    {
        // The target is always an M30 one. Rows that alter the build or the folder make their own
        // catalog, because catalogWith() changes only a key of the release.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("listed");
        const QString storage = VendorHosts::storage;
        // A good path, reused so that the link rows differ only in scheme, host, port, user or
        // ending.
        const QString file = "/fw/WhatsMiner-M3x-all-20260101.01.bin";
        QTest::newRow("as made") << catalogWith("nameEn", "WhatsMiner-M3x-all-20260101.01.bin") << true;
        // Neither the brand and series prefix nor the case of the extension is required. A prefix
        // is still read when present, so the M5x name in the next row is refused.
        QTest::newRow("name without the prefix") << catalogWith("nameEn", "whatsminer-all-20260101.01.BIN") << true;
        QTest::newRow("name with an M5x prefix") << catalogWith("nameEn", "WhatsMiner-M5x-all-20260101.01.bin") << false;
        // The builder puts the impossible date into both name and link. They agree with each
        // other, so it is the calendar check that refuses the entry.
        QTest::newRow("build in a 13th month") << catalog({folderEntry(12), fileEntry("20261301.01")}) << false;
        QTest::newRow("build on 30 February") << catalog({folderEntry(12), fileEntry("20260230.01")}) << false;
        QTest::newRow("date not ISO") << catalogWith("gmtModified", "03/02/2026") << false;
        QTest::newRow("date invalid") << catalogWith("gmtModified", "2026-02-30 10:00") << false;
        QTest::newRow("link with a port") << catalogWith("fileEnUrl", "https://" + storage + ":8443" + file) << false;
        QTest::newRow("link to another host") << catalogWith("fileEnUrl", "https://files.example.com" + file) << false;
        QTest::newRow("link over http") << catalogWith("fileEnUrl", "http://" + storage + file) << false;
        QTest::newRow("link with a user") << catalogWith("fileEnUrl", "https://u@" + storage + file) << false;
        // The host is right, but the path does not contain 20260101.01, so nothing ties the file
        // to the release it claims to be.
        QTest::newRow("link without the build") << catalogWith("fileEnUrl", "https://" + storage + "/fw/latest.bin") << false;
        QTest::newRow("link ending otherwise") << catalogWith("fileEnUrl", "https://" + storage + file + ".zip") << false;
        // %2E is an encoded dot. The row passes only if the link is decoded before the build is
        // looked for in it.
        QTest::newRow("link encoded") << catalogWith("fileEnUrl", "https://" + storage + "/fw/WhatsMiner-M3x-all-20260101%2E01.bin")
                                      << true;
        QTest::newRow("no notes") << catalogWith("fileInstructionEn", "") << false;
        // The padding is 16384 minus the length of the good notes, all blanks at the end, so the
        // wording still passes and only the length counts. One character more and the entry is
        // skipped.
        QTest::newRow("notes of 16,384 characters") << catalogWith("fileInstructionEn", goodNotes + QString(16384 - goodNotes.size(), ' '))
                                                    << true;
        QTest::newRow("notes of 16,385 characters")
            << catalogWith("fileInstructionEn", goodNotes + QString(16385 - goodNotes.size(), ' ')) << false;
        // The series and the controller are both named here, but the negation in item 1.1 turns
        // the meaning round. A plain search for "M30 series" would wrongly list it.
        QTest::newRow("notes: not for the series") << catalogWith("fileInstructionEn", "1.1 Not for M30 series. 1.2 Support only for H616 (CB6) type")
                                                   << false;
        QTest::newRow("notes: except") << catalogWith("fileInstructionEn", "1.1 All except M30 series. 1.2 Support only for H616 (CB6) type")
                                       << false;
        // A negation is harmful only ahead of the controller statement; "not H6" after it leaves
        // the entry valid.
        QTest::newRow("notes: negation after 1.2 only")
            << catalogWith("fileInstructionEn", "1.1 Applies to M30 series. 1.2 Support only for H616 (CB6) type, not H6") << true;
        QTest::newRow("notes: another series") << catalogWith("fileInstructionEn", "1.1 Applies to M50 series. 1.2 Support only for H616 (CB6) type")
                                               << false;
        // The series must stand in item 1.1. Here it appears only after 1.2, which does not count.
        QTest::newRow("notes: series after 1.2") << catalogWith("fileInstructionEn", "1.1 Applies. 1.2 Support only for H616 (CB6) type, M30 series")
                                                 << false;
        QTest::newRow("notes: no 1.2 item") << catalogWith("fileInstructionEn", "1.1 Applies to M30 series.") << false;
        // Tags split "1.1 Applies to" from the series name, so the wording has to be tested on
        // text with the tags removed, and without regard to letter case.
        QTest::newRow("notes: in tags, other case")
            << catalogWith("fileInstructionEn", "<p>1.1 Applies to <b>m30 SERIES</b></p><p>1.2 support ONLY for h616 (cb6) TYPE</p>") << true;
        QTest::newRow("parent id of no folder") << catalogWith("parentId", 13) << false;
        // 12.5 must not be rounded down to folder 12, and in the next row the text "12" must not
        // be converted to a number.
        QTest::newRow("parent id not whole") << catalogWith("parentId", 12.5) << false;
        QTest::newRow("parent id as text") << catalogWith("parentId", "12") << false;
        // The id finds folder 12, but the parent name on the release must also agree with that
        // folder's name.
        QTest::newRow("parent name of another folder") << catalogWith("parentNameEn", "M5x Series") << false;
        QTest::newRow("folder under another parent") << catalog({folderEntry(12, "M3x Series", "Tools"), fileEntry("20260101.01")}) << false;
        QTest::newRow("folder M3xx") << catalog({folderEntry(12, "M3xx Series"), fileEntry("20260101.01")}) << false;
        // A missing number in JSON reads as 0 by default. Without a check, a release lacking
        // parentId would therefore match a folder of id 0; the lambda removes the key to build
        // exactly that pair.
        QTest::newRow("folder of id 0") << catalog({folderEntry(0), [] { QJsonObject f = fileEntry("20260101.01"); f.remove("parentId"); return f; }()})
                                        << false;
    }

    // The installed 20250101.01 is older than the one release, so a listed entry must give verdict
    // E and a skipped one D. Checking both catches a list and a message that disagree.
    void entry()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, listed);
        const Firmware::Result r = Firmware::detail::compare(m30("20250101.01"), body, false);
        QCOMPARE(r.releases.size(), listed ? 1 : 0);
        QCOMPARE(r.message, listed ? E_en : D_en);
    }

    void releaseFields()
    {
        // Each piece meets a cleaning step: tags and the web link vanish, runs of blanks shrink to
        // one, and the two direction controls around "evil" are dropped. Entities are decoded once
        // only, so &amp;nbsp; becomes the text &nbsp; and not a blank.
        const QString notes = "<p>1.1 Applies to M30 series.</p> 1.2 Support only for H616 (CB6) type. "
                              "See https://example.com/x?y=1 &amp;nbsp; A&amp;B \u202Eevil\u202C <end>";
        const Firmware::Result en = Firmware::detail::compare(m30(), catalog({folderEntry(12), fileEntry("20260101.01", "2026-02-03T10:00:00Z", notes)}), false);
        // A wrong count ends the test here, so first() is not called on an empty list.
        QCOMPARE(en.releases.size(), 1);
        const Firmware::Release &r = en.releases.first();
        QCOMPARE(r.version, QString("20260101.01"));
        // The time and zone are cut off; this entry uses the T and Z form, the default one a
        // blank.
        QCOMPARE(r.date, QString("2026-02-03"));
        QCOMPARE(r.series, QString("M30 series · H616 (CB6)"));
        QCOMPARE(r.notes, QString("1.1 Applies to M30 series. 1.2 Support only for H616 (CB6) type. See &nbsp; A&B evil"));
        const Firmware::Result ru = Firmware::detail::compare(m30(), catalog({folderEntry(12), fileEntry("20260101.01")}), true);
        QCOMPARE(ru.releases.first().series, QString("Серия M30 · H616 (CB6)"));
        QCOMPARE(ru.source, VendorHosts::whatsminerPage);
    }

    void laterEntryWins()
    {
        // Same build as the first entry, with another date and other notes that still pass. The
        // two collapse into one release, which carries the date of the second.
        QJsonObject second = fileEntry("20260101.01", "2026-03-04 00:00:00", "1.1 For M30 series too. 1.2 Support only for H616 (CB6) type");
        const Firmware::Result r = Firmware::detail::compare(m30(), catalog({folderEntry(12), fileEntry("20260101.01"), second}), false);
        QCOMPARE(r.releases.size(), 1);
        QCOMPARE(r.releases.first().date, QString("2026-03-04"));
        // A later folder with the same id replaces the earlier one's name.
        const Firmware::Result renamed =
            Firmware::detail::compare(m30(), catalog({folderEntry(12), folderEntry(12, "M3x Builds"), fileEntry("20260101.01")}), false);
        // The release still says "M3x Series" while folder 12 is now called "M3x Builds", so it no
        // longer belongs to it.
        QCOMPARE(renamed.releases.size(), 0);
    }

    // Build 20260908.12 with exactly these notes is shown with a short text of its own in the
    // chosen language. The tests read value(0), which gives an empty release when the list is
    // empty, so a miss fails the comparison instead of crashing.
    void referenceBuild()
    {
        const QString raw = QString::fromUtf8(TestKit::readFile(QUILBEX_SOURCE_DIR "/tests/data/firmware/reference-notes.txt"));
        QVERIFY(!raw.isEmpty());
        // The notes are passed on untouched, since one extra blank, as added further down, is
        // enough to lose the special text.
        const QByteArray body = catalog({folderEntry(12), fileEntry("20260908.12", "2026-09-08 00:00:00", raw)});
        QCOMPARE(Firmware::detail::compare(m30(), body, false).releases.value(0).notes,
                 QString("Pool TLS, fixes to hashrate and power settings, stronger security. WhatsMinerTool 9.2.5 recommended. "
                         "Rollback prohibited. Never install over a newer build."));
        QCOMPARE(Firmware::detail::compare(m30(), body, true).releases.value(0).notes,
                 QString("TLS для пулов. Исправления настроек хешрейта и мощности, усилена защита. Рекомендован WhatsMinerTool "
                         "9.2.5. Откат запрещён. Поверх более новой версии не ставить."));
        // Other notes of that build, or those notes on another build, stand as sanitised.
        const QByteArray changed = catalog({folderEntry(12), fileEntry("20260908.12", "2026-09-08 00:00:00", raw + " ")});
        QVERIFY(Firmware::detail::compare(m30(), changed, false).releases.value(0).notes.startsWith("1.1 Applies"));
        const QByteArray other = catalog({folderEntry(12), fileEntry("20260908.11", "2026-09-08 00:00:00", raw)});
        QVERIFY(Firmware::detail::compare(m30(), other, false).releases.value(0).notes.startsWith("1.1 Applies"));
    }

    // Brands are matched by exact spelling, and an unknown one gives an empty string. The pages
    // are checked by their start and end, which leaves the host open.
    void sources()
    {
        QCOMPARE(Firmware::source("WhatsMiner"), VendorHosts::whatsminerPage);
        QCOMPARE(Firmware::source("Antminer"), VendorHosts::antminerPage);
        QCOMPARE(Firmware::source("antminer"), QString());
        QVERIFY(VendorHosts::whatsminerPage.startsWith("https://") && VendorHosts::whatsminerPage.endsWith("/src/views/firmware-download.html"));
        QVERIFY(VendorHosts::antminerPage.startsWith("https://") && VendorHosts::antminerPage.endsWith("/support/download"));
    }

    void fetched()
    {
        const Firmware::Result r = fetch({200, catalog({folderEntry(12), fileEntry("20260101.01")}), Sim::CatalogServer::none});
        QCOMPARE(r.message, E_en);
        QCOMPARE(versions(r), QStringList{"20260101.01"});
        // A single entry shows that one request was enough. The host appears twice below because
        // it travels separately: in the TLS handshake as SNI and in the HTTP header.
        const QList<Sim::CatalogServer::Entry> log = server.log();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().method, QByteArray("GET"));
        QCOMPARE(log.first().path, Sim::CatalogServer::catalogPath);
        QCOMPARE(log.first().host, QByteArray("catalog.quilbex.test"));
        QCOMPARE(log.first().sni, QString("catalog.quilbex.test"));
    }

    void refused_data()
    {
        QTest::addColumn<int>("status");
        // Kept as an int, which Qt Test can store without declaring a metatype for the enum;
        // refused() casts it back.
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("requests");
        QTest::newRow("top level an object") << 200 << int(Sim::CatalogServer::none) << 1;
        QTest::newRow("status 500") << 500 << int(Sim::CatalogServer::none) << 1;
        // Even another success code is refused, although the body sent with it is a good catalog.
        QTest::newRow("status 203") << 203 << int(Sim::CatalogServer::none) << 1;
        QTest::newRow("1,048,577 bytes") << 200 << int(Sim::CatalogServer::oversize) << 1;
        // The count of one is the proof: following the redirect would have meant another request.
        QTest::newRow("redirect, not followed") << 200 << int(Sim::CatalogServer::redirect) << 1;
        // In this row and the two after it the TLS handshake fails, so a connection is seen but no
        // request ever arrives.
        QTest::newRow("certificate for another host") << 200 << int(Sim::CatalogServer::otherHost) << 0;
        QTest::newRow("unknown authority") << 200 << int(Sim::CatalogServer::unknownAuthority) << 0;
        QTest::newRow("TLS 1.1 only") << 200 << int(Sim::CatalogServer::tls11) << 0;
    }

    void refused()
    {
        QFETCH(int, status);
        QFETCH(int, fault);
        QFETCH(int, requests);
        // The body is chosen by the row's name, so renaming that row in refused_data would send it
        // the good catalog instead. Wrapping one side in QByteArray makes this compare the text
        // and not two pointers.
        const QByteArray body = QTest::currentDataTag() == QByteArray("top level an object")
                                    ? QByteArray("{\"list\":[]}")
                                    : catalog({folderEntry(12), fileEntry("20260101.01")});
        const Firmware::Result r = fetch({status, body, Sim::CatalogServer::Fault(fault)});
        QCOMPARE(r.message, C_en);
        QVERIFY(r.releases.isEmpty());
        QCOMPARE(server.log().size(), requests);
        // One connection in each row means that a failure is not retried.
        QCOMPARE(server.connections(), 1);
    }

    void whoIsFetched()
    {
        // Any other brand makes no connection; an unsupported WhatsMiner is still fetched for.
        fetch({}, Firmware::Target{"Antminer", "S19", "", "", "", ""});
        QCOMPARE(server.connections(), 0);
        // The request is made although the model, platform and board all rule out a comparison;
        // the message is then B, whatever the server answered.
        const Firmware::Result b = fetch({}, Firmware::Target{"WhatsMiner", "M20S", "H6", "CB4", "", ""});
        QCOMPARE(b.message, B_en);
        QCOMPARE(server.log().size(), 1);
    }
    // The typed reference: trimmed, any letter case, exactly 64 hexadecimal digits.
    void reference_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        // The well-known SHA-256 of "abc", which imageDigestOfContent computes from a file.
        const QString digest = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::newRow("as published") << digest << digest;
        QTest::newRow("upper case") << digest.toUpper() << digest;
        QTest::newRow("blanks and tabs around") << " \t" + digest + "\n " << digest;
        QTest::newRow("63 digits") << digest.left(63) << "";
        QTest::newRow("65 digits") << digest + "0" << "";
        // One digit is replaced by the blank, so the length stays at 64 and only the character can
        // be at fault.
        QTest::newRow("a blank inside") << digest.left(10) + ' ' + digest.mid(11) << "";
        QTest::newRow("not hexadecimal") << digest.left(63) + "g" << "";
        QTest::newRow("empty") << "" << "";
    }

    // A valid reference comes back in lower case, the form imageDigest also returns, so the two
    // can be compared as plain strings. Anything else gives an empty string.
    void reference()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QCOMPARE(Firmware::reference(typed), expected);
    }

    // Sizes around the limits as sparse files, and what is not a regular file at all.
    void imageDigest_data()
    {
        QTest::addColumn<QString>("kind");
        // Qt Test demands the exact column type in each row, hence the qint64 around the small
        // numbers.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("expected"); // "any": some digest
        // An empty file has a valid SHA-256, but it is refused like an unreadable one.
        QTest::newRow("empty") << "file" << qint64(0) << "";
        // Growing a file fills it with zeros, so this is the digest of a single zero byte.
        QTest::newRow("one byte") << "file" << qint64(1)
                                  << "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d";
        // The limit itself is still accepted; the next row is one byte above it and gets no
        // digest.
        QTest::newRow("512 MiB") << "file" << Firmware::imageLimit << "any";
        QTest::newRow("512 MiB and a byte") << "file" << Firmware::imageLimit + 1 << "";
        QTest::newRow("folder") << "folder" << qint64(0) << "";
        QTest::newRow("FIFO") << "fifo" << qint64(0) << "";
        QTest::newRow("missing") << "missing" << qint64(0) << "";
    }

    void imageDigest()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, size);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("image.bin"));
        // Makes the object to be tested at one and the same path; for "missing" no branch applies
        // and nothing is created.
        if (kind == QLatin1String("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Sets the length without writing data, so the 512 MiB cases need hardly any disk
            // space where sparse files are supported. The file is closed at the end of this block,
            // before it is read.
            QVERIFY(file.resize(size));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        // A FIFO without a writer would block an open: it must be refused before that.
        const QString digest = Firmware::imageDigest(path);
        // \A and \z tie the pattern to the whole string; a closing $ would also accept a line
        // break after the digits.
        if (expected == QLatin1String("any"))
            QVERIFY(QRegularExpression(QStringLiteral("\\A[0-9a-f]{64}\\z")).match(digest).hasMatch());
        else
            QCOMPARE(digest, expected);
    }

    void imageDigestOfContent()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("image.img"));
        QVERIFY(TestKit::writeFile(path, "abc"));
        QCOMPARE(Firmware::imageDigest(path),
                 QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }
};


// Runs with a QCoreApplication only, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestFirmware)
#include "test_firmware.moc"
