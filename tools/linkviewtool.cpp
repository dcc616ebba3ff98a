/*
 * Shows the farm data of a JSON file in a LinkViewer window and prints what the window then holds
 * as one JSON line. run parses the options, reads the file, feeds the viewer and reads its widgets
 * back, so the line reflects the real window and not the input. Bad arguments or input end it with
 * 2 and a message on stderr, before a window exists. The caller must have set up the Qt
 * application, since widgets are created here.
 */
#include "linkviewtool.h"

#include "linkviewer.h"
#include "safejson.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QTableWidget>

#include <cstdio>

namespace LinkViewTool {

namespace {

// Returns the exit code, so that run can print the text and end in one statement.
int usage()
{
    std::fputs("usage: quilbex-linkpeer view DATA [--stale] [--view-only] [--waiting] [--status TEXT] [--width N]"
               " [--lang en|ru]\n",
               stderr);
    return 2;
}

} // namespace

int run(QStringList args)
{
    // The data file has to come first; an option in its place is refused, not taken for a path.
    if (args.isEmpty() || args.first().startsWith(QLatin1String("--")))
        return usage();
    const QString path = args.takeFirst();
    bool fresh = true;
    bool control = true;
    bool waiting = false;
    bool russian = true;
    int width = 1200;
    QString status;
    // Options may come in any order, and the last of a repeated one wins. An option that needs a
    // value but stands last fails its isEmpty test and falls through to the usage error. A value
    // is taken as it is: "--status --stale" sets the text "--stale" and leaves fresh true.
    while (!args.isEmpty()) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--stale")) {
            fresh = false;
        } else if (option == QLatin1String("--view-only")) {
            control = false;
        } else if (option == QLatin1String("--waiting")) {
            waiting = true;
        } else if (option == QLatin1String("--status") && !args.isEmpty()) {
            status = args.takeFirst();
        } else if (option == QLatin1String("--width") && !args.isEmpty()) {
            bool ok = false;
            width = args.takeFirst().toInt(&ok);
            // Both ends are allowed: 200 and 10000 pass, 199 and "12a" do not.
            if (!ok || width < 200 || width > 10000)
                return usage();
        } else if (option == QLatin1String("--lang") && !args.isEmpty()) {
            const QString lang = args.takeFirst();
            if (lang != QLatin1String("en") && lang != QLatin1String("ru"))
                return usage();
            russian = lang == QLatin1String("ru");
        } else {
            return usage();
        }
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fputs("quilbex-linkpeer: cannot read the data file\n", stderr);
        return 2;
    }
    QJsonParseError error{};
    // Reads at most 8 << 20 = 8388608 bytes; whatever follows in a longer file never reaches the
    // parser.
    const QJsonDocument document = SafeJson::parse(file.read(8 << 20), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        std::fputs("quilbex-linkpeer: the data file holds no JSON object\n", stderr);
        return 2;
    }

    // A send function of its own, so that control is offered where the data allows it.
    LinkViewer viewer(russian, [](const QString &, const QJsonObject &) {}, nullptr);
    // The size is set before the window is shown, and the pending events are handled before the
    // data goes in, so the viewer already has the requested width when columns and updateFarm run.
    viewer.resize(width, 700);
    viewer.show();
    QCoreApplication::processEvents();
    viewer.columns();
    // No events are handled after this call, so the output holds what updateFarm has put into the
    // widgets by the time it returns.
    viewer.updateFarm(document.object(), fresh, control, waiting, status);

    QJsonArray hidden;
    QJsonArray rows;
    QJsonArray reasons;
    QJsonArray modes;
    QJsonArray power;
    // Gives column indexes, not titles. The rows below still include the hidden columns, so an
    // index here also finds its cell in each row.
    for (int c = 0; c < viewer.table->columnCount(); ++c)
        if (viewer.table->isColumnHidden(c))
            hidden.append(c);
    for (int r = 0; r < viewer.table->rowCount(); ++r) {
        QJsonArray cells;
        for (int c = 0; c < viewer.table->columnCount(); ++c) {
            const QTableWidgetItem *item = viewer.table->item(r, c);
            // A cell without an item becomes an empty text, which keeps the later cells at their
            // column's index.
            cells.append(item ? item->text() : QString());
        }
        rows.append(cells);
        // Table row r is matched with device r; where there is no such device, value gives an
        // empty object.
        const QJsonObject device = viewer.devices.value(r);
        reasons.append(viewer.unavailable(device));
        modes.append(QJsonArray::fromStringList(LinkViewer::modes(device)));
        if (LinkViewer::powerCapable(device)) {
            const LinkViewer::Range range = LinkViewer::powerRange(device.value(QStringLiteral("watts")).toDouble());
            power.append(QJsonObject{{QStringLiteral("max"), range.max},
                                     {QStringLiteral("min"), range.min},
                                     {QStringLiteral("start"), range.start}});
        } else {
            // The null holds the row's place, so that rows, reason, modes and power all have one
            // entry per table row.
            power.append(QJsonValue::Null);
        }
    }
    // QJsonObject sorts its keys, so the printed order is alphabetical whatever the order here.
    const QJsonObject shown{
        {QStringLiteral("cards"),
         QJsonArray{viewer.onlineValue->text(), viewer.rateValue->text(), viewer.powerValue->text(),
                    viewer.attentionValue->text()}},
        {QStringLiteral("feedback"), viewer.feedback->text()},
        {QStringLiteral("hidden"), hidden},
        {QStringLiteral("rows"), rows},
        {QStringLiteral("reason"), reasons},
        {QStringLiteral("modes"), modes},
        {QStringLiteral("power"), power}};
    const QByteArray line = QJsonDocument(shown).toJson(QJsonDocument::Compact) + '\n';
    // Writes the UTF-8 bytes as they are, with no conversion to the locale's encoding.
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace LinkViewTool
