// The energy record through quilbex-energy: every scenario of tests/data/energy records its
// readings at explicit local times and must print the totals, daily records and histories
// written beside it. Local time is UTC+3 without daylight saving; the scenarios named
// "dst-" run in a zone that changes its clock.
#include "toolscenario.h"

class EnergyToolTest : public QObject {
    Q_OBJECT

private slots:
    void scenarios_data() { ToolScenario::rows("energy"); }
    void scenarios()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const bool saving = QFileInfo(input).fileName().startsWith(QLatin1String("dst-"));
        environment.insert(QStringLiteral("TZ"), saving ? QStringLiteral("Europe/Berlin") : QStringLiteral("Etc/GMT-3"));
        ToolScenario::check(ToolScenario::tool("quilbex-energy"), input, expected, environment);
    }
};

QTEST_GUILESS_MAIN(EnergyToolTest)
#include "test_energytool.moc"
