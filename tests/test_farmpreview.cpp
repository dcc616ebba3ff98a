// The farm power dialog's live figures: tiles, forecast, advice, the first refusal and what
// the rows hand on, over small scripted farms.
#include "energydialog.h"
#include "energykit.h"

#include <QtTest>

// QTest carries data columns as registered metatypes, so addColumn and QFETCH compile for these
// three types only with these declarations. The macro has to stand at global scope, before the
// anonymous namespace opens.
Q_DECLARE_METATYPE(QVector<EnergyDialog::Row>)
Q_DECLARE_METATYPE(EnergyDialog::Form)
Q_DECLARE_METATYPE(EnergyDialog::Facts)

namespace {

using EnergyDialog::Row;

// Gives each scripted miner its own MAC from its number, padded to three digits: 1 becomes
// c81122334001. That makes twelve hex digits without colons for numbers up to 999, and the
// expected selected list is built from the same function.
QString macOf(int i)
{
    return QStringLiteral("c81122334%1").arg(i, 3, 10, QLatin1Char('0'));
}

// A WhatsMiner the automation may reduce, ticked.
Row candidate(int i, double watts, int start = 0)
{
    Row row;
    row.meter.device = EnergyKit::whatsMiner(QStringLiteral("10.0.0.%1").arg(i), macOf(i), watts);
    row.meter.watts = watts;
    row.meter.control = true;
    row.meter.identity = true;
    // A start of 0 means no remembered power, and the floor then comes from the present watts: 80
    // % of 3400 W is 2720 W. A start of 4000 W lifts the floor of the same miner to 3200 W.
    row.meter.start = start;
    row.ticked = true;
    return row;
}

// An Antminer that only counts toward the total; without power it has a wattmeter box.
Row meterOnly(int i, double watts, int box = 0)
{
    Row row;
    row.meter.device = FakeReader::miner(QStringLiteral("10.0.0.%1").arg(i), macOf(i));
    row.meter.device.watts = watts;
    row.meter.watts = watts;
    row.meter.identity = true;
    // Negative watts stand for no reading. Only such a row gets the box, and its entry then takes
    // the place of the missing power.
    row.wattBox = watts < 0;
    row.boxWatts = box;
    return row;
}

// Three ticked candidates at 3000, 3200 and 3400 W: 9.60 kW, floors 7.68 kW.
QVector<Row> three()
{
    return {candidate(1, 3000), candidate(2, 3200), candidate(3, 3400)};
}

// Both caps get the same value, so the limit does not depend on the minute passed to preview. The
// rates stay at their defaults, which the "no rate" row relies on to get the text asking for one.
EnergyDialog::Form day(double kw)
{
    EnergyDialog::Form form;
    form.dayCap = kw;
    form.nightCap = kw;
    return form;
}

// Minutes from and to bound the night, and from may be larger than to when the night crosses
// midnight: 23 * 60 to 7 * 60 is eight hours. The rates are fixed at 5 by day and 3 by night, and
// the expected costs are worked out from them.
EnergyDialog::Form split(double dayKw, double nightKw, int from, int to)
{
    EnergyDialog::Form form = day(dayKw);
    form.nightCap = nightKw;
    form.split = true;
    form.from = from;
    form.to = to;
    form.dayPrice = 5;
    form.nightPrice = 3;
    return form;
}

// Facts start out Russian, so rows that expect English text must begin here. The "russian" row
// uses plain Facts for that reason.
EnergyDialog::Facts english()
{
    EnergyDialog::Facts facts;
    facts.russian = false;
    return facts;
}

// Turns a field name from a data row into the value of that Preview member, so a row can list just
// the fields it is about. A new Preview field must be added to this map before a row can name it.
QVariant field(const EnergyDialog::Preview &p, const QString &name)
{
    const QMap<QString, QVariant> all{{QStringLiteral("farmNow"), p.farmNow},
                                      {QStringLiteral("headroom"), p.headroom},
                                      {QStringLiteral("headroomColour"), p.headroomColour},
                                      {QStringLiteral("forecast"), p.forecast},
                                      {QStringLiteral("today"), p.today},
                                      {QStringLiteral("selectedLink"), p.selectedLink},
                                      {QStringLiteral("refusal"), p.refusal},
                                      {QStringLiteral("advice"), p.advice},
                                      {QStringLiteral("saveEnabled"), p.saveEnabled},
                                      {QStringLiteral("applyEnabled"), p.applyEnabled},
                                      {QStringLiteral("applyVisible"), p.applyVisible},
                                      {QStringLiteral("limit"), p.limit},
                                      {QStringLiteral("selected"), p.selected},
                                      {QStringLiteral("nightCaption"), p.nightCaption},
                                      {QStringLiteral("limitCaption"), p.limitCaption}};
    // A misspelled name in a data row ends the whole run with its name printed. Without this,
    // value() would return an invalid QVariant and the mistake would look like a wrong preview.
    if (!all.contains(name))
        qFatal("no preview field %s", qPrintable(name));
    return all.value(name);
}

const char *noRefusal = "";

} // namespace

// QTest calls each _data slot first and then runs the slot of the same name once per row, so rows
// added in preview_data, refusals_data or wattsOfHalvesUp_data need no further code. The slots
// without a data partner run once.
class FarmPreviewTest : public QObject {
    Q_OBJECT

private slots:
    // Each row: a farm, a form, the facts and the minute of the day, and the fields to check.
    void preview_data()
    {
        // Values streamed into a row must follow the order of these columns, and the names and
        // types must match the QFETCH lines in preview().
        QTest::addColumn<QVector<Row>>("rows");
        QTest::addColumn<EnergyDialog::Form>("form");
        QTest::addColumn<EnergyDialog::Facts>("facts");
        QTest::addColumn<int>("minute");
        QTest::addColumn<QVariantMap>("expected");
        const EnergyDialog::Facts en = english();
        const int noon = 12 * 60;

        // The draw is 3000 + 3200 + 3400 = 9600 W, which is 600 W over 9 kW. The floors add up to
        // 7680 W, below the limit, so the advice promises the full reduction and apply is open.
        QTest::newRow("over the limit") << three() << day(9) << en << noon
                                        << QVariantMap{{"farmNow", "9.60 kW"},
                                                       {"headroom", "-0.60 kW"},
                                                       {"headroomColour", "#bd3a10"},
                                                       {"advice", "Reduce by 0.60 kW now. Estimated minimum 7.68 kW."},
                                                       {"refusal", noRefusal},
                                                       {"applyEnabled", true},
                                                       {"selectedLink", "Selected for reduction  3 of 3    ›"}};
        // 7 kW lies under the 7.68 kW that remains when all three miners are at their floors, so
        // the advice changes from an amount to a warning.
        QTest::newRow("below the minimum")
            << three() << day(7) << en << noon
            << QVariantMap{{"advice", "Target below the estimated minimum of 7.68 kW. Only partial reduction is possible."}};
        QTest::newRow("within the limit") << three() << day(12) << en << noon
                                          << QVariantMap{{"headroom", "2.40 kW"},
                                                         {"headroomColour", "#143980"},
                                                         {"advice", "Draw is within the limit. An overage will trigger "
                                                                    "a second reading."}};
        // The floor counts from the power before an earlier session's first reduction.
        QTest::newRow("remembered start")
            << QVector<Row>{candidate(1, 3000), candidate(2, 3200), candidate(3, 3400, 4000)} << day(9) << en << noon
            << QVariantMap{{"advice", "Reduce by 0.60 kW now. Estimated minimum 8.16 kW."}};
        // 7681 W that cannot be shed is shown as 7.69 kW, rounded up to 10 W.
        QTest::newRow("minimum rounded up")
            << QVector<Row>{candidate(1, 3001), candidate(2, 3200), candidate(3, 3400)} << day(9) << en << noon
            << QVariantMap{{"advice", "Reduce by 0.60 kW now. Estimated minimum 7.69 kW."}};
        // Zero is no limit to measure against, so the headroom is a dash although the farm's power
        // is fully known, and apply is closed.
        QTest::newRow("limit of zero") << three() << day(0) << en << noon
                                       << QVariantMap{{"headroom", "—"},
                                                      {"forecast", "Forecast requires readings from the entire farm."},
                                                      {"refusal", "Enter a positive limit."},
                                                      {"applyEnabled", false}};
        // The limit and the readings are complete here, so the missing rate is what holds the
        // forecast back.
        QTest::newRow("no rate") << three() << day(9) << en << noon
                                 << QVariantMap{{"forecast", "Enter a rate to see a daily forecast."}};
        // 8 night hours at 3, 16 day hours at 5, 9.6 kW.
        QTest::newRow("night 23:00-07:00")
            << three() << split(9, 9, 23 * 60, 7 * 60) << en << noon
            << QVariantMap{{"forecast", "At this load, 24 hours would use about 230.4 kWh and cost 998.40 RUB."},
                           {"nightCaption", "Night  23:00 – 07:00"},
                           {"limitCaption", "Day limit"}};
        // 7.5 night hours: (7.5 × 3 + 16.5 × 5) × 9.6.
        QTest::newRow("night 23:30-07:00")
            << three() << split(9, 9, 23 * 60 + 30, 7 * 60) << en << noon
            << QVariantMap{{"forecast", "At this load, 24 hours would use about 230.4 kWh and cost 1008.00 RUB."}};
        // 23:30 is minute 1410, inside a night that runs past midnight, so the 8 kW night cap
        // applies instead of the 10 kW day cap. The excess is 9.6 - 8 = 1.6 kW, and 8 kW is still
        // above the floors.
        QTest::newRow("night limit in force")
            << three() << split(10, 8, 23 * 60, 7 * 60) << en << 23 * 60 + 30
            << QVariantMap{{"limit", 8000}, {"headroom", "-1.60 kW"}, {"advice", "Reduce by 1.60 kW now. Estimated minimum 7.68 kW."}};
        // At noon the day cap of 10 kW is in force and the draw of 9.6 kW is within it. The advice
        // still warns, because the night cap of 7 kW is below the 7.68 kW minimum: both caps are
        // held against it, not just the current one.
        QTest::newRow("lower night limit below the minimum")
            << three() << split(10, 7, 23 * 60, 7 * 60) << en << noon
            << QVariantMap{{"limit", 10000},
                           {"advice", "Target below the estimated minimum of 7.68 kW. Only partial reduction is possible."}};
        // Equal times leave the length of the night undefined, so this form may not even be saved,
        // let alone applied.
        QTest::newRow("same start and end")
            << three() << split(9, 9, 60, 60) << en << noon
            << QVariantMap{{"saveEnabled", false}, {"refusal", "Choose different start and end times."}};

        // The fourth miner has neither power nor a box reading. The farm figure then shows the sum
        // of what is known with the count 3/4, while the headroom stays a dash because an
        // incomplete total cannot be compared with the limit.
        QVector<Row> unmetered = three();
        unmetered.append(meterOnly(4, -1));
        QTest::newRow("miner without power")
            << unmetered << day(9) << en << noon
            << QVariantMap{{"farmNow", "9.60 kW   3/4"},
                           {"headroom", "—"},
                           {"refusal", "Missing power on 1 miners. Check connectivity or enter a wattmeter reading "
                                       "under Devices."}};
        // The row added above holds its own copy of the vector, so changing it here affects only
        // the next row. The reading makes the total 9.6 + 3.1 = 12.7 kW, marked as approximate.
        // This miner cannot be reduced and counts in full toward the minimum: 7.68 + 3.10 = 10.78
        // kW.
        unmetered.last().boxWatts = 3100;
        QTest::newRow("wattmeter reading")
            << unmetered << day(9) << en << noon
            << QVariantMap{{"farmNow", "≈ 12.70 kW"},
                           {"headroom", "≈ -3.70 kW"},
                           {"refusal", noRefusal},
                           {"advice", "Target below the estimated minimum of 10.78 kW. Only partial reduction is "
                                      "possible. Includes manual readings (1)."}};

        // An unticked miner keeps its full power in the minimum: 2400 + 3200 + 2720 = 8320 W. It
        // still counts among the three that could be selected, and its MAC is missing from the
        // selected list.
        QVector<Row> oneUnticked = three();
        oneUnticked[1].ticked = false;
        QTest::newRow("one unticked") << oneUnticked << day(9) << en << noon
                                      << QVariantMap{{"selectedLink", "Selected for reduction  2 of 3    ›"},
                                                     {"selected", QStringList{macOf(1), macOf(3)}},
                                                     {"advice", "Reduce by 0.60 kW now. Estimated minimum 8.32 kW."}};

        EnergyDialog::Facts today = en;
        // The values are 12.5 kWh, a cost of 55.5 and 5400 seconds, which the text shows as 1.50
        // h.
        today.today = {12.5, 55.5, 5400, true};
        QTest::newRow("today") << three() << day(9) << today << noon
                               << QVariantMap{{"today", "Today’s readings cover 12.50 kWh in 1.50 h. Cost at the saved "
                                                        "rates is 55.50 RUB."}};
        QTest::newRow("nothing today") << three() << day(9) << en << noon
                                       << QVariantMap{{"today", "No pair of complete readings yet today."}};

        // With automation on, the status text leads the advice, and a limit of zero neither
        // replaces it nor closes the button: a running control must always be possible to turn
        // off.
        EnergyDialog::Facts running = en;
        running.automation = true;
        running.energyStatus = QStringLiteral("Confirming excess");
        QTest::newRow("automation on")
            << three() << day(0) << running << noon
            << QVariantMap{{"advice", "Confirming excess Turn off the limit to edit settings. Miners retain their current targets."},
                           {"applyEnabled", true}};
        // An empty status is replaced by a fixed sentence, so the advice does not begin with a
        // gap.
        running.energyStatus.clear();
        QTest::newRow("automation on without status")
            << three() << day(9) << running << noon
            << QVariantMap{{"advice", "Control is active. Turn off the limit to edit settings. Miners retain their current targets."}};

        EnergyDialog::Facts russian;
        QTest::newRow("russian") << three() << day(9) << russian << noon
                                 << QVariantMap{{"farmNow", "9.60 кВт"},
                                                {"advice", "Сейчас нужно снизить на 0.60 кВт. Расчётный минимум 7.68 кВт."}};
    }
    void preview()
    {
        QFETCH(QVector<Row>, rows);
        QFETCH(EnergyDialog::Form, form);
        QFETCH(EnergyDialog::Facts, facts);
        QFETCH(int, minute);
        QFETCH(QVariantMap, expected);
        // preview() also writes into the rows it is given, as wattmeterEntries() shows. The
        // fetched rows are a copy local to this run, so the next data row starts untouched.
        const EnergyDialog::Preview p = EnergyDialog::preview(form, rows, facts, minute);
        // Checks only the fields the row names. QVERIFY2 leaves the function at the first
        // mismatch, so later fields of that row are not reported; the message carries the field
        // name and the value received.
        for (auto want = expected.constBegin(); want != expected.constEnd(); ++want) {
            const QVariant got = field(p, want.key());
            QVERIFY2(got == want.value(), qPrintable(want.key() + QStringLiteral(": ") + got.toString()));
        }
    }

    // Every refusal, first match wins: each row breaks one more condition than the next.
    void refusals_data()
    {
        QTest::addColumn<QVector<Row>>("rows");
        QTest::addColumn<EnergyDialog::Form>("form");
        QTest::addColumn<EnergyDialog::Facts>("facts");
        QTest::addColumn<QString>("refusal");

        // One Facts object is changed step by step, and each row stores a copy of its state at
        // that point. The statements between the rows are therefore part of the test: moving a row
        // changes what it checks.
        EnergyDialog::Facts f = english();
        f.demo = true;
        // This stays false through the first row, so the demo refusal has to win over the one for
        // a farm that was not fully scanned.
        f.wholeFarm = false;
        QTest::newRow("demo") << three() << day(9) << f << QStringLiteral("Demo. Device commands are disabled.");
        f.demo = false;
        QTest::newRow("single device") << three() << day(9) << f << QStringLiteral("Use Network to scan the full farm first.");
        f.wholeFarm = true;
        QTest::newRow("no rows") << QVector<Row>{} << day(9) << f << QStringLiteral("Run Scan on the main screen first.");
        f.lastScan = false;
        // The form also has equal start and end times, which shows that the missing scan is
        // reported before the times.
        QTest::newRow("no scan") << three() << split(9, 9, 60, 60) << f << QStringLiteral("Run Scan on the main screen first.");
        f.lastScan = true;
        // Set before the "times" row on purpose: equal times must be reported ahead of the missing
        // sign-in. The next row has valid times and so reaches the sign-in text.
        f.viewOnly = true;
        QTest::newRow("times") << three() << split(9, 9, 60, 60) << f << QStringLiteral("Choose different start and end times.");
        QTest::newRow("view only") << three() << day(9) << f << QStringLiteral("Sign in under Access before using automation.");
        f.viewOnly = false;
        // A locked vault is a condition of its own that ends in the same text as view only, so
        // each gets a row with the other one off.
        f.vaultLocked = true;
        QTest::newRow("locked") << three() << day(9) << f << QStringLiteral("Sign in under Access before using automation.");
        f.vaultLocked = false;

        // From here the rows break several conditions at once: one miner without power, none that
        // may be reduced, and a limit of 0. Each following step mends one of them, and the next
        // refusal in the order comes up.
        QVector<Row> rows = three();
        rows.append(meterOnly(4, -1));
        for (Row &row : rows)
            row.meter.control = false;
        QTest::newRow("missing power")
            << rows << day(0) << f
            << QStringLiteral("Missing power on 1 miners. Check connectivity or enter a wattmeter reading under Devices.");
        // The box reading counts as power, so the missing power no longer applies and the lack of
        // a candidate is next.
        rows.last().boxWatts = 3100;
        QTest::newRow("no candidate") << rows << day(0) << f
                                      << QStringLiteral("No eligible WhatsMiner API 3 devices. Check access and status under Devices.");
        // One eligible miner is enough to pass the candidate check. All ticks are then cleared so
        // that the selection is what fails.
        rows[0].meter.control = true;
        for (Row &row : rows)
            row.ticked = false;
        QTest::newRow("none ticked") << rows << day(0) << f << QStringLiteral("Check at least one miner under Devices.");
        rows[0].ticked = true;
        QTest::newRow("zero limit") << rows << day(0) << f << QStringLiteral("Enter a positive limit.");
        // Night is 01:00 to 02:00 and refusals() asks at noon, when the day cap of 9 kW is in
        // force. A night cap of 0 is refused all the same, so both caps must be positive whatever
        // the time.
        QTest::newRow("zero night limit") << rows << split(9, 0, 60, 120) << f << QStringLiteral("Enter a positive limit.");
        // A miner that only counts toward the total, whose MAC is not the one the inventory holds.
        rows.last().meter.identity = false;
        QTest::newRow("trial session refused")
            << rows << day(9) << f << QStringLiteral("Check device identities and scan the full farm again.");
        // With the identity restored nothing is left to refuse, and the empty text is the one case
        // here where apply is open with automation off.
        rows.last().meter.identity = true;
        QTest::newRow("none") << rows << day(9) << f << QString();
        // With automation on, the identity that was refused three rows above no longer matters,
        // because no new session is about to be tried.
        f.automation = true;
        rows.last().meter.identity = false;
        QTest::newRow("no trial while on") << rows << day(9) << f << QString();
    }
    void refusals()
    {
        QFETCH(QVector<Row>, rows);
        QFETCH(EnergyDialog::Form, form);
        QFETCH(EnergyDialog::Facts, facts);
        QFETCH(QString, refusal);
        const EnergyDialog::Preview p = EnergyDialog::preview(form, rows, facts, 12 * 60);
        QCOMPARE(p.refusal, refusal);
        // Apply is open when nothing is refused, and also while automation runs, since the same
        // button then turns it off.
        QCOMPARE(p.applyEnabled, refusal.isEmpty() || facts.automation);
        // With automation off the advice line repeats the refusal word for word. With it on, the
        // advice belongs to the status, so the comparison is left out.
        if (!facts.automation && !refusal.isEmpty())
            QCOMPARE(p.advice, refusal);
        QCOMPARE(p.applyVisible, !facts.demo);
    }

    // What the boxes hand to the meters: a reading counts at once, 0 is no reading.
    void wattmeterEntries()
    {
        QVector<Row> rows{meterOnly(1, -1, 2500), meterOnly(2, -1, 0)};
        // The result is dropped; this call is made for what it writes into the rows.
        EnergyDialog::preview(day(9), rows, english(), 0);
        QCOMPARE(rows.at(0).meter.watts, 2500.0);
        QCOMPARE(rows.at(1).meter.watts, -1.0);
        // Emptying the box must take back the 2500 W that the earlier call wrote into the meter.
        // If the old value stayed, the farm would go on counting a reading that the user removed.
        rows[0].boxWatts = 0;
        const EnergyDialog::Preview p = EnergyDialog::preview(day(9), rows, english(), 0);
        QCOMPARE(rows.at(0).meter.watts, -1.0);
        QCOMPARE(p.farmNow, QStringLiteral("—   0/2"));
    }

    void sortsByNumericAddress()
    {
        QVector<EnergyPlan::Meter> meters(4);
        const QStringList ips{QStringLiteral("10.0.0.10"), QStringLiteral("10.0.0.9"), QStringLiteral("9.255.0.1"),
                              QStringLiteral("10.0.1.2")};
        for (int i = 0; i < ips.size(); ++i)
            meters[i].device.ip = ips.at(i);
        EnergyDialog::sortByAddress(meters);
        QStringList order;
        for (const EnergyPlan::Meter &m : meters)
            order << m.device.ip;
        QCOMPARE(order, (QStringList{QStringLiteral("9.255.0.1"), QStringLiteral("10.0.0.9"), QStringLiteral("10.0.0.10"),
                                     QStringLiteral("10.0.1.2")}));
    }

    void wattsOfHalvesUp_data()
    {
        QTest::addColumn<double>("kw");
        QTest::addColumn<int>("watts");
        QTest::newRow("12.5") << 12.5 << 12500;
        QTest::newRow("0.29") << 0.29 << 290;
        // 0.0005 kW is half a watt and must become 1; cutting off the fraction or rounding halves
        // to even would give 0.
        QTest::newRow("0.0005") << 0.0005 << 1;
        QTest::newRow("zero") << 0.0 << 0;
    }
    void wattsOfHalvesUp()
    {
        QFETCH(double, kw);
        QFETCH(int, watts);
        QCOMPARE(EnergyDialog::wattsOf(kw), watts);
    }
};

// Runs with a QCoreApplication and no GUI, so the preview has to work from plain data without
// widgets or a display.
QTEST_GUILESS_MAIN(FarmPreviewTest)
#include "test_farmpreview.moc"
