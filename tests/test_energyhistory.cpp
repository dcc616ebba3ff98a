// The energy record's stored lists: what one settings object writes, record after record,
// splicing what it wrote last time, is byte for byte what a record that reads every list whole
// writes (a fresh settings object each time), over full lists, same-second readings, manual
// and unknown figures, numbers of every form, a miner that leaves and comes back, and values
// changed behind the record's back. The stored values are read through the repeated-key guard.
#include "energyhistory.h"
#include "testkit.h"

#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString samplesGroup = QStringLiteral("energyHistory/samples/");

Device miner(int i, double watts, double rate)
{
    Device device;
    device.ip = QStringLiteral("10.0.0.%1").arg(i + 1);
    device.mac = QStringLiteral("c811223344%1").arg(i, 2, 16, QLatin1Char('0'));
    device.mode = QStringLiteral("Normal");
    device.online = true;
    device.watts = watts;
    device.rate = rate;
    return device;
}

} // namespace

class TestEnergyHistory : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;

    QString path(const char *name) const { return dir->filePath(QString::fromLatin1(name)); }

    // Every key and value of both files, compared.
    static void sameFiles(QSettings &kept, const QString &otherPath, const QString &when)
    {
        QSettings other(otherPath, QSettings::IniFormat);
        QCOMPARE(kept.allKeys(), other.allKeys());
        for (const QString &key : kept.allKeys())
            QVERIFY2(kept.value(key) == other.value(key),
                     qPrintable(when + QStringLiteral(" ") + key + QStringLiteral(": ") + kept.value(key).toString()
                                + QStringLiteral(" against ") + other.value(key).toString()));
    }

private slots:
    void init() { dir = std::make_unique<QTemporaryDir>(); }

    void keptSettingsWriteWhatAWholeRewriteWrites()
    {
        QSettings kept(path("kept.ini"), QSettings::IniFormat);
        const QString fresh = path("fresh.ini");
        EnergyHistory::Rates rates;
        rates.dayPrice = 5;
        // Rates and watts of every form the writer knows: whole, fractional, tiny, huge, unknown.
        const double rateForms[] = {100, 120.5, 11.48 / 1000, 1.5e-5, 0.0001, 95.123456789012345, 1e7, -1};
        const double wattForms[] = {3400, 3300.5, 0.25, 99999.999, 1e-7, 0};
        QDateTime when = QDateTime::fromSecsSinceEpoch(1781093000);
        const QString manualKey = QStringLiteral("minerPower/c81122334403/Normal");
        kept.setValue(manualKey, 2875.5);
        {
            QSettings other(fresh, QSettings::IniFormat);
            other.setValue(manualKey, 2875.5);
        }
        for (int round = 0; round < 230; ++round) {
            QVector<Device> devices;
            devices << miner(0, wattForms[round % 6], rateForms[round % 8]);
            devices << miner(1, 3000 + round, 110 + round * 0.01);
            // A miner away for a stretch, then back.
            if (round < 40 || round > 60)
                devices << miner(2, 2000, rateForms[(round + 3) % 8]);
            devices << miner(3, -1, 90); // reports no power: the manual reading counts
            // Every fifth reading lands in the same second as the one before.
            if (round % 5 != 4)
                when = when.addSecs(30);
            // Values changed behind the record's back, the same way in both files.
            QString edit;
            QByteArray edited;
            if (round == 100) {
                edit = samplesGroup + QStringLiteral("c81122334401");
                edited = "[[1781000000, 1.0, 2e1, true], [1781000001,3,\"x\",false], {\"a\":1}]";
            } else if (round == 150) {
                edit = samplesGroup + QStringLiteral("c81122334400");
                edited = "not json";
            } else if (round == 170) {
                edit = samplesGroup + QStringLiteral("c81122334401");
                edited = QByteArray(20000, ' ');
            }
            if (!edit.isEmpty()) {
                kept.setValue(edit, edited);
                QSettings other(fresh, QSettings::IniFormat);
                other.setValue(edit, edited);
            }
            EnergyHistory::record(kept, devices, when, rates);
            {
                QSettings other(fresh, QSettings::IniFormat);
                EnergyHistory::record(other, devices, when, rates);
            }
            kept.sync();
            sameFiles(kept, fresh, QStringLiteral("round %1").arg(round));
            if (QTest::currentTestFailed())
                return;
        }
        // The lists stayed full: 96 samples each, the newest last.
        const QVector<EnergyHistory::Sample> history = EnergyHistory::history(kept, QStringLiteral("c81122334402"));
        QCOMPARE(history.size(), 96);
        QCOMPARE(history.constLast().time, when.toSecsSinceEpoch());
        QCOMPARE(history.constLast().watts, 2000.0);
    }

    // Another settings object on the same file rewrites a list between two records: the
    // record reads the changed list, not the one it wrote.
    void listChangedThroughAnotherObject()
    {
        QSettings kept(path("farm.ini"), QSettings::IniFormat);
        EnergyHistory::Rates rates;
        const QDateTime when = QDateTime::fromSecsSinceEpoch(1781093000);
        EnergyHistory::record(kept, {miner(0, 3400, 100)}, when, rates);
        kept.sync();
        {
            QSettings other(path("farm.ini"), QSettings::IniFormat);
            other.setValue(samplesGroup + QStringLiteral("c81122334400"), QByteArray("[[1781092000,1000,50,false]]"));
        }
        kept.sync();
        EnergyHistory::record(kept, {miner(0, 3500, 100)}, when.addSecs(30), rates);
        QCOMPARE(kept.value(samplesGroup + QStringLiteral("c81122334400")).toByteArray(),
                 QByteArray("[[1781092000,1000,50,false],[1781093030,3500,100,false]]"));
    }

    // A stored value repeating a key reads as Qt reads it (the later value), and leaks nothing.
    void repeatedKeysReadLikeQtWithoutLeaking()
    {
        QSettings settings(path("farm.ini"), QSettings::IniFormat);
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1781093000);
        const QString date = now.date().toString(Qt::ISODate);
        settings.setValue(QStringLiteral("energyHistory/daily"),
                          QStringLiteral("{\"date\":[1,2,3],\"date\":\"%1\",\"kwh\":{\"a\":[1]},\"kwh\":2,\"cost\":4,"
                                         "\"seconds\":600,\"estimated\":false}")
                              .arg(date)
                              .toUtf8());
        settings.setValue(samplesGroup + QStringLiteral("c81122334400"),
                          QByteArray("[[1781092000,1000,50,false,{\"a\":[1],\"a\":2}],[1781092030,1000,50,false]]"));
        if (TestKit::leakCheckAvailable())
            QVERIFY(!TestKit::leaksFound());
        for (int i = 0; i < 20; ++i) {
            const EnergyHistory::Total total = EnergyHistory::today(settings, now);
            QCOMPARE(total.kwh, 2.0);
            QCOMPARE(total.seconds, qint64(600));
            QCOMPARE(EnergyHistory::history(settings, QStringLiteral("c81122334400")).size(), 1);
        }
        if (TestKit::leakCheckAvailable())
            QVERIFY(!TestKit::leaksFound());
    }
};

QTEST_GUILESS_MAIN(TestEnergyHistory)
#include "test_energyhistory.moc"
