// The operator's view of a shared farm and its "Miner control" window.
#include "linkviewer.h"

#include "core.h"
#include "linkcommands.h"
#include "poolguide.h"
#include "telemetry.h"
#include "visuals.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Stands for a reading that is absent or unusable. text() returns exactly this string for an empty
// field, and unavailable() compares against it to refuse a miner without a readable model, so the
// two have to share the one constant.
const QString missing = QString(QChar(0x2014));
const QString dot = QStringLiteral("   ·   ");

// The order here is the order of the header titles, the width table and the cells array in
// updateFarm(), all indexed by these values. A new column has to be added in every one of those
// places, and in the literal 8 used for the column count.
enum Column { ipColumn, modelColumn, statusColumn, rateColumn, powerColumn, modeColumn, boardsColumn, tempColumn };

QString key(const char *name)
{
    return QLatin1String(name);
}

// The first n characters of an outside text on one line: control, format and separator
// characters become blanks, runs of blanks one blank, both ends trimmed.
QString clean(const QString &text, int n)
{
    // Zero-width and direction-changing characters are not whitespace, so simplified() alone would
    // leave them in. Turning them into blanks first lets simplified() collapse them with the rest.
    // The cut to n comes before this, so the pattern runs on a bounded string and the result is at
    // most n long.
    static const QRegularExpression unsafe(QStringLiteral("[\\p{Cc}\\p{Cf}\\p{Zl}\\p{Zp}]"));
    QString kept = text.left(n);
    kept.replace(unsafe, QStringLiteral(" "));
    return kept.simplified();
}

// Reads a field that must be a JSON string. A number, an array or a missing field gives an empty
// string from toString() and so ends up as the dash, just like a text made only of blanks.
QString text(const QJsonObject &device, const char *name)
{
    const QString value = clean(device.value(key(name)).toString(), 300);
    return value.isEmpty() ? missing : value;
}

// Only a JSON true counts as online. A missing field, the number 1 or the string "true" all read
// as offline.
bool on(const QJsonObject &device)
{
    return device.value(key("online")).toBool(false);
}

// Severity from 0 (fine) to 2 (worst), with an offline miner put at 2 whatever it last reported.
// The result indexes the three entries of levelColours in updateFarm(), so it has to stay inside
// 0..2.
int level(const QJsonObject &device)
{
    if (!on(device))
        return 2;
    // Clamping happens before the cast, and the cast drops the fraction: 1.7 gives 1, 9 gives 2
    // and -3 gives 0.
    const double value = device.value(key("level")).toDouble(0);
    return std::isfinite(value) ? static_cast<int>(qBound(0.0, value, 2.0)) : 0;
}

// A reported number; -1 when missing, not a number, out of range or the miner is offline.
double value(const QJsonObject &device, const char *name)
{
    const QJsonValue field = device.value(key(name));
    if (!field.isDouble() || !on(device))
        return -1;
    // Zero is a real reading and passes; only -1 means "no reading", which is why callers test for
    // >= 0 and not > 0. The upper bound keeps later sums and integer casts within range.
    const double number = field.toDouble();
    return std::isfinite(number) && number >= 0 && number <= 1e10 ? number : -1;
}

QString mac(const QJsonObject &device)
{
    return Telemetry::normalizeMac(device.value(key("mac")).toString());
}

// Picks the unit for a miner by the model prefix alone. Rates arrive in TH/s for all models; where
// this is true they are multiplied by 1000 and shown in GH/s, and the farm total is kept apart
// from the TH/s one.
bool scrypt(const QJsonObject &device)
{
    return text(device, "model").startsWith(QLatin1String("Antminer L"));
}

// The key that follows a miner from one update to the next, for restoring the selection and
// noticing changes of level. With a MAC the key survives a change of IP address; without one the
// IP has to serve. The prefixes keep the two kinds from matching each other.
QString rowKey(const QJsonObject &device)
{
    const QString address = mac(device);
    return address.isEmpty() ? QStringLiteral("ip/") + device.value(key("ip")).toString()
                             : QStringLiteral("mac/") + address;
}

QString identity(const QJsonObject &device)
{
    return text(device, "ip") + dot + text(device, "model") + dot + mac(device).toUpper();
}

QString hash(const QJsonObject &device, const char *name)
{
    // For a model that scrypt() accepts, a reported 0.0095 becomes 9.5 before formatting and is
    // labelled GH/s; any other model would show the 0.0095 itself with TH/s.
    const double rate = value(device, name);
    if (rate < 0)
        return missing;
    return scrypt(device) ? Farm::metric(rate * 1000, 2) + QStringLiteral(" GH/s")
                          : Farm::metric(rate, 2) + QStringLiteral(" TH/s");
}

QString watts(double w, bool russian)
{
    if (w < 0)
        return missing;
    return Farm::metric(w, 0) + (russian ? QStringLiteral(" Вт") : QStringLiteral(" W"));
}

QString boards(const QJsonObject &device)
{
    const QJsonArray list = device.value(key("boards")).toArray();
    if (!on(device) || list.isEmpty())
        return missing;
    const double scale = scrypt(device) ? 1000 : 1;
    QStringList parts;
    // The list comes from outside, so no more than 32 boards are shown. Each entry keeps its
    // position, so the order on screen is the order in which the miner listed its boards.
    for (int i = 0; i < list.size() && i < 32; ++i) {
        const double rate = list.at(i).isDouble() ? list.at(i).toDouble() : -1;
        parts << Farm::metric(rate * scale, 1);
    }
    return parts.join(QStringLiteral("  /  "));
}

// Takes whole seconds since the epoch, not milliseconds, and shows local time without the date.
// Zero, which updateFarm() uses for "no time known", gives the dash.
QString clockText(qint64 seconds)
{
    if (seconds <= 0)
        return missing;
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("HH:mm:ss"));
}

QLabel *wrap(const QString &content, const QString &role)
{
    QLabel *label = UiKit::label(content, role);
    label->setWordWrap(true);
    // An ignored width hint lets the layout decide the width and the text wrap inside it. With the
    // default policy a long pool address or firmware name could push the dialog wider than the
    // size popup() chose.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// Creates a dialog that is sized and laid out but not yet shown: the caller fills it and calls
// open(). The layout is a QVBoxLayout, which the callers rely on when they static_cast it. The
// dialog deletes itself once closed, so a plain pointer to it must not be kept beyond that.
QDialog *popup(QWidget *parent, const QString &name, const QString &title, int width, int height)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    dialog->setWindowTitle(title);
    const QScreen *screen = parent->screen();
    const QSize available = screen ? screen->availableGeometry().size() : QSize(1366, 728);
    // Leaves room for the window frame on small screens. With the fallback size of 1366 by 728 a
    // 710 by 466 dialog keeps its size, while on a screen 700 wide it would shrink to 662.
    dialog->resize(qMin(width, available.width() - 38), qMin(height, available.height() - 54));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->setSpacing(10);
    return dialog;
}

// The same miner in the same state: identity and what a command depends on.
bool same(const QJsonObject &a, const QJsonObject &b)
{
    // Power, temperatures and hashrate are left out on purpose of the comparison, since they move
    // with nearly every reading and would close an open editor each time. The watts command
    // therefore needs its own check of the current draw when it is confirmed.
    for (const char *name : {"brand", "model", "ip", "firmware", "mode", "apiSwitch", "apiVersion", "pool", "worker"})
        if (a.value(key(name)) != b.value(key(name)))
            return false;
    // MACs are compared in normalised form, so a different spelling of one address still matches.
    // Two miners without a usable MAC are not the same even when every other field agrees, and an
    // empty object matches nothing.
    return !mac(a).isEmpty() && mac(a) == mac(b);
}

// The whole watts of a reported power, halves up.
qint64 wholeWatts(double w)
{
    // 3249.5 gives 3250 and 3249.4 gives 3249. The -1 for "no reading" stays -1, because
    // floor(-0.5) is -1, so watts() still turns it into a dash.
    return static_cast<qint64>(std::floor(w + 0.5));
}

// Tells how many miners stand behind a total when some gave no usable reading: 3 of 5 adds "3/5",
// 5 of 5 adds nothing.
QString suffix(int count, int of)
{
    return count == of ? QString() : QStringLiteral("  ·  %1/%2").arg(count).arg(of);
}

bool isWhatsMiner(const QJsonObject &device)
{
    return device.value(key("brand")).toString() == QLatin1String("WhatsMiner");
}

bool apiWrites(const QJsonObject &device)
{
    // Only the number 1 means that writing is allowed. A missing field falls back to -1, and a
    // JSON true is not a number and does so too, so an unknown state counts as read-only.
    return device.value(key("apiSwitch")).toDouble(-1) == 1;
}

// A mode as this miner names it: an Antminer calls "Off" "Sleep".
QString modeLabel(const QJsonObject &device, const QString &mode, bool russian)
{
    if (!isWhatsMiner(device) && mode == QLatin1String("Off"))
        return Farm::mode(QStringLiteral("Sleep"), russian);
    return Farm::mode(mode, russian);
}

} // namespace

// Builds the widgets and their connections only. Readings come in later through updateFarm(),
// which refills the table and the totals, and a command leaves through the sender, called from one
// place: the confirm button set up in manage(). An empty sender is allowed and makes the view
// read-only, see unavailable().
LinkViewer::LinkViewer(bool language, Send sender, QWidget *parent)
    : QWidget(parent)
    , russian(language)
    , send(std::move(sender))
{
    setObjectName(QStringLiteral("linkViewer"));
    QVBoxLayout *column = UiKit::stack(7);
    column->setContentsMargins(2, 5, 2, 4);
    setLayout(column);

    struct Card {
        const char *en;
        const char *ru;
        const char *colour;
        int stretch;
        // Address of the member that receives the label made in the loop below, so updateFarm()
        // can later write to the card directly.
        QLabel **value;
    };
    const Card cards[] = {{"Online", "В сети", "#14264a", 14, &onlineValue},
                          {"Live hashrate", "Текущий хешрейт", "#154bcd", 28, &rateValue},
                          {"Power draw", "Мощность", "#593ac2", 23, &powerValue},
                          {"Need attention", "Требуют внимания", "#ad4517", 18, &attentionValue}};
    QHBoxLayout *strip = UiKit::row(7);
    for (const Card &card : cards) {
        QVBoxLayout *stack = UiKit::stack(1);
        stack->setContentsMargins(10, 5, 10, 6);
        stack->addWidget(UiKit::label(pick(card.en, card.ru), QStringLiteral("muted")));
        QLabel *label = UiKit::label(missing, QStringLiteral("field"));
        label->setStyleSheet(QStringLiteral("font-size:17px;color:") + QLatin1String(card.colour) + QLatin1Char(';'));
        // The text no longer sets a minimum width, so the cards keep their stretch proportions
        // when a total grows longer, and a long total cannot widen the whole window. The feedback
        // and reason labels get the same treatment for the same reason.
        label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
        stack->addWidget(label);
        *card.value = label;
        strip->addWidget(UiKit::box(stack, QStringLiteral("panel")), card.stretch);
    }
    column->addLayout(strip);

    QHBoxLayout *line = UiKit::row(9);
    feedback = UiKit::label(QString(), QString());
    feedback->setObjectName(QStringLiteral("linkFeedback"));
    feedback->setSizePolicy(QSizePolicy::Ignored, feedback->sizePolicy().verticalPolicy());
    line->addWidget(feedback, 1);
    clock = UiKit::label(QString(), QStringLiteral("muted"));
    line->addWidget(clock);
    eventsButton = UiKit::button(pick("Events", "События"), QStringLiteral("logs"), QString());
    eventsButton->setProperty("viewEvents", true);
    line->addWidget(eventsButton);
    column->addLayout(line);

    table = new QTableWidget(0, 8);
    table->setObjectName(QStringLiteral("linkMiners"));
    table->setStyleSheet(QStringLiteral(
        "QTableWidget{border:1px solid #d2dded;border-radius:5px;}QTableWidget::item{padding:2px;}"));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row at a time, because details() and manage() act on a single miner and selected()
    // returns nothing for any other number of rows.
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(31);
    table->setShowGrid(false);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->horizontalHeader()->setMinimumSectionSize(55);
    const std::pair<const char *, const char *> headers[] = {
        {"IP", "IP"},         {"Model", "Модель"}, {"Status", "Состояние"}, {"Hashrate", "Хешрейт"},
        {"Power", "Мощн."},  {"Mode", "Режим"},   {"Boards", "Платы"},     {"Temp, °C", "Темп., °C"}};
    // The 0 belongs to the status column and is not applied: that column stretches over whatever
    // width the others leave.
    const int widths[] = {123, 165, 0, 111, 84, 118, 151, 140};
    QStringList titles;
    for (const auto &header : headers)
        titles << pick(header.first, header.second);
    table->setHorizontalHeaderLabels(titles);
    for (int c = 0; c < 8; ++c) {
        if (c == statusColumn) {
            table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Stretch);
        } else {
            table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Interactive);
            table->setColumnWidth(c, widths[c]);
        }
    }
    column->addWidget(table, 1);

    QHBoxLayout *bottom = UiKit::row(8);
    reason = UiKit::label(QString(), QStringLiteral("muted"));
    reason->setSizePolicy(QSizePolicy::Ignored, reason->sizePolicy().verticalPolicy());
    bottom->addWidget(reason, 1);
    detailsButton = UiKit::button(pick("Details", "Подробности"), QStringLiteral("pulse"), QString());
    detailsButton->setProperty("viewDetails", true);
    bottom->addWidget(detailsButton);
    controlButton = UiKit::button(pick("Control", "Управление"), QStringLiteral("dots"), QStringLiteral("primary"));
    controlButton->setProperty("viewControl", true);
    bottom->addWidget(controlButton);
    column->addLayout(bottom);

    connect(eventsButton, &QPushButton::clicked, this, &LinkViewer::history);
    connect(detailsButton, &QPushButton::clicked, this, &LinkViewer::details);
    connect(controlButton, &QPushButton::clicked, this, &LinkViewer::manage);
    connect(table, &QTableWidget::itemSelectionChanged, this, &LinkViewer::controls);
    // Clicking a status opens the details at once. The double click handler below leaves this
    // column out, because a double click also delivers a single click first and the dialog would
    // be opened twice.
    connect(table, &QTableWidget::cellClicked, this, [this](int, int c) {
        if (c == statusColumn)
            details();
    });
    connect(table, &QTableWidget::cellDoubleClicked, this, [this](int, int c) {
        if (c != statusColumn)
            details();
    });

    // Both run once by hand so that the hidden columns, the buttons and the reason line are right
    // before the first resize, selection or farm update.
    columns();
    controls();
}

LinkViewer::~LinkViewer()
{
    // The windows are children of the viewer; the editor's finish handler must not reach
    // back into a viewer being destroyed.
    if (editor)
        editor->disconnect(this);
    // Deleted here, while the viewer's own members still exist. Left to QWidget's destructor, the
    // child windows would go only after those members had been destroyed.
    delete editor;
    delete infoDialog;
}

QString LinkViewer::pick(const char *en, const char *ru) const
{
    return QString::fromUtf8(russian ? ru : en);
}

void LinkViewer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    columns();
}

void LinkViewer::columns()
{
    // Narrow views drop temperatures first and boards second: at a width of 1000 the boards show
    // and the temperatures do not, and below 966 both are hidden. The details dialog still lists
    // both.
    table->setColumnHidden(boardsColumn, width() < 966);
    table->setColumnHidden(tempColumn, width() < 1110);
}

// Maps the selected table row straight to the same index in devices. That holds only while the
// table keeps the order of devices, so turning on column sorting would make commands go to the
// wrong miner. Returns an empty object when nothing usable is selected.
QJsonObject LinkViewer::selected() const
{
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    if (rows.size() != 1 || rows.first().row() < 0 || rows.first().row() >= devices.size())
        return {};
    return devices.at(rows.first().row());
}

// Chooses the status text by priority: offline first, then the miner's own health text, then a
// general word from the level. An offline miner's last health text is thus not shown as if it were
// current.
QString LinkViewer::state(const QJsonObject &device) const
{
    if (!on(device))
        return pick("Offline", "Нет связи");
    const QString health = clean(device.value(key("health")).toString(), 300);
    if (!health.isEmpty())
        return health;
    return level(device) != 0 ? pick("Warning", "Предупреждение") : pick("Online", "На связи");
}

// Returns why the miner cannot be controlled now, or an empty string when it can. It is the one
// gate for commands: controls() uses it for the button, manage() before opening, updateFarm() to
// close an open editor and the confirm handler just before sending. General causes come before
// those of the miner, so the operator sees the widest one first.
QString LinkViewer::unavailable(const QJsonObject &device) const
{
    if (!fresh)
        return pick("Offline. Showing last known readings.", "Нет связи. Показаны последние данные.");
    if (waiting)
        return pick("Waiting for a command response…", "Ожидание ответа на команду…");
    // Testing the sender here is what allows the confirm handler to call it without a check of its
    // own.
    if (!control || !send)
        return pick("View only", "Только просмотр");
    if (device.isEmpty())
        return pick("Select one miner to control", "Выберите один ASIC для управления");
    if (!on(device))
        return pick("Miner is offline", "ASIC не отвечает");
    const QString brand = device.value(key("brand")).toString();
    if (brand != QLatin1String("WhatsMiner") && brand != QLatin1String("Antminer"))
        return pick("Monitoring only for this model", "Для этой модели доступен просмотр");
    const QString address = mac(device);
    const QString ip = device.value(key("ip")).toString();
    const QStringList resolved = Farm::targets(ip);
    // A command is addressed by MAC, so the miner must be identified beyond doubt. The model has
    // to begin with its brand and a space ("Antminer S19" passes, a bare "S19" does not), MAC and
    // IP must each occur once in the farm, and Farm::targets must give back exactly that one IP.
    // The counts come from the loop in updateFarm(), so this must not be asked before that loop
    // has finished.
    if (!device.value(key("model")).toString().startsWith(brand + QLatin1Char(' ')) || address.isEmpty()
        || macCount.value(address) != 1 || ipCount.value(ip) != 1 || resolved.size() != 1 || resolved.first() != ip
        || text(device, "model") == missing)
        return pick("Verify IP, model and MAC on site", "Проверьте IP, модель и MAC на объекте");
    return {};
}

// Details need only a selected row, even an offline one or one from stale data, while control
// needs the full check. The line beside the buttons shows either the reason for refusal or which
// miner a command would go to.
void LinkViewer::controls()
{
    const QJsonObject device = selected();
    const QString why = unavailable(device);
    detailsButton->setEnabled(!device.isEmpty());
    controlButton->setEnabled(why.isEmpty());
    reason->setText(why.isEmpty() ? identity(device) : why);
}

// Takes in one report and brings everything on screen in line with it. The order matters: the old
// selection and levels are read first, then the devices are replaced, the table and the MAC and IP
// counts rebuilt, the selection restored, the totals written, and only then are the open editor
// and the buttons checked against the new state.
void LinkViewer::updateFarm(const QJsonObject &farm, bool isFresh, bool hasControl, bool isWaiting,
                            const QString &statusText)
{
    // Must be read before devices is replaced, since the selected row is looked up in that list
    // and would afterwards point to whichever miner now has the same index.
    QJsonObject remembered = selected();
    const QString id = farm.value(key("farmId")).toString();
    const bool farmChanged = id != farmId;
    // Another farm shares nothing with the last one, so windows, history and selection all go.
    // Clearing devices also leaves the list of previous levels empty, so the new farm's first
    // report records no changes, and the zero stamp lets its first sample through even if its
    // clock is behind.
    if (farmChanged) {
        cancelEditor(editor);
        if (infoDialog)
            infoDialog->reject();
        samples.clear();
        changes.clear();
        events.clear();
        devices.clear();
        sampleStamp = 0;
        remembered = QJsonObject();
        farmId = id;
    }
    fresh = isFresh;
    control = hasControl;
    waiting = isWaiting;
    status = clean(statusText, 1024);

    const double stampValue = farm.value(key("stamp")).toDouble(0);
    // The bounds come before the cast, because converting a double that is not finite or is too
    // large for qint64 is undefined. A rejected stamp becomes 0 and so does not count as newer
    // than the last sample.
    const qint64 stamp = std::isfinite(stampValue) && stampValue > 0 && stampValue < 1e15 ? static_cast<qint64>(stampValue) : 0;
    const QVector<QJsonObject> previous = devices;
    // A report without a device array, for example one that only says the connection is gone,
    // keeps the last devices and events on screen. An empty array is different: it really empties
    // the table.
    const bool listed = farm.value(key("devices")).isArray();
    if (listed) {
        devices.clear();
        const QJsonArray list = farm.value(key("devices")).toArray();
        for (const QJsonValue &element : list)
            if (element.isObject())
                devices << element.toObject();
        events.clear();
        const QJsonArray lines = farm.value(key("events")).toArray();
        for (const QJsonValue &element : lines) {
            if (events.size() >= 100)
                break;
            const QString line = clean(element.toString(), 500);
            if (!line.isEmpty())
                events << line;
        }
    }

    // The levels before this report, by row key. A miner missing from this map is new to the list,
    // and its first level is not recorded as a change.
    QHash<QString, int> levels;
    for (const QJsonObject &device : previous)
        levels.insert(rowKey(device), level(device));
    macCount.clear();
    ipCount.clear();

    const int vertical = table->verticalScrollBar()->value();
    const int horizontal = table->horizontalScrollBar()->value();
    const int noted = table->currentColumn();
    // Silences the selection signal while rows are removed and the selection is moved, since
    // controls() would otherwise run with half-built MAC and IP counts. That is why controls() is
    // called by hand at the end, before the signals are allowed again.
    table->blockSignals(true);
    table->setUpdatesEnabled(false);
    table->setRowCount(devices.size());

    const QString rememberedKey = remembered.isEmpty() ? QString() : rowKey(remembered);
    int selectionRow = -1;
    int online = 0;
    int attention = 0;
    QString attentionText;
    double thSum = 0;
    double ghSum = 0;
    double powerSum = 0;
    int thCount = 0;
    int scryptCount = 0;
    int powerCount = 0;
    for (int i = 0; i < devices.size(); ++i) {
        const QJsonObject &device = devices.at(i);
        const QString address = mac(device);
        const QString ip = device.value(key("ip")).toString();
        ++macCount[address];
        ++ipCount[ip];
        const QString deviceKey = rowKey(device);
        // The first row with the key wins. Whether the key is unique can be told only after all
        // rows are counted, so that check follows the loop.
        if (!rememberedKey.isEmpty() && selectionRow < 0 && deviceKey == rememberedKey)
            selectionRow = i;
        const bool up = on(device);
        if (up)
            ++online;
        const int grade = level(device);
        if (grade != 0) {
            // Counts every miner with a non-zero level but keeps the text of the first alone, for
            // the feedback line below the cards.
            if (attention++ == 0)
                attentionText = text(device, "ip") + dot + state(device);
        }
        // Records a change only for fresh data with a newer stamp, so a repeated report adds
        // nothing. A miner going from level 0 to 2 gives one line, newest on top. sampleStamp is
        // moved on only after this loop; moving it inside would drop the changes of every miner
        // after the first.
        if (fresh && stamp > sampleStamp && levels.contains(deviceKey) && levels.value(deviceKey) != grade) {
            changes.prepend(clockText(stamp) + QStringLiteral("     ") + text(device, "ip") + dot + state(device));
            while (changes.size() > 60)
                changes.removeLast();
        }
        const double rate = value(device, "current");
        // The two kinds of miner are summed apart, as their hashrates cannot be added to one
        // meaningful figure. The counts beside the sums tell a total of zero from no readings at
        // all.
        if (rate >= 0) {
            if (scrypt(device)) {
                ghSum += rate * 1000;
                ++scryptCount;
            } else {
                thSum += rate;
                ++thCount;
            }
        }
        const double power = value(device, "watts");
        if (power >= 0) {
            powerSum += power;
            ++powerCount;
        }

        const QString cells[] = {text(device, "ip"),
                                 text(device, "model"),
                                 state(device),
                                 hash(device, "current"),
                                 watts(power, russian),
                                 up ? Farm::mode(text(device, "mode"), russian) : missing,
                                 boards(device),
                                 up ? text(device, "temperatures") : missing};
        static const char *const levelColours[] = {"#194fce", "#a54705", "#ba1c31"};
        for (int c = 0; c < 8; ++c) {
            // Items are created once for each cell and then reused, with text and colour set only
            // where they differ. An update that changes little therefore causes little work and
            // keeps the view calm.
            QTableWidgetItem *item = table->item(i, c);
            if (!item) {
                item = new QTableWidgetItem;
                const bool right = c == rateColumn || c == powerColumn;
                item->setTextAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
                table->setItem(i, c, item);
            }
            if (item->text() != cells[c])
                item->setText(cells[c]);
            // The first match wins. Stale data is grey throughout, even in the status column, so
            // old alarms do not look current. With fresh data the status takes the colour of its
            // level, and the other cells of an offline miner are dimmed.
            const char *colour = !fresh ? "#667594"
                : c == statusColumn     ? levelColours[grade]
                : up                    ? "#1a2e52"
                                        : "#78869d";
            const QColor ink{QLatin1String(colour)};
            if (item->foreground().color() != ink)
                item->setForeground(ink);
        }
    }

    const QString selectedMac = selectionRow >= 0 ? mac(devices.at(selectionRow)) : QString();
    const QString selectedIp = selectionRow >= 0 ? devices.at(selectionRow).value(key("ip")).toString() : QString();
    // The selection is restored only if no other miner has the same MAC or IP; otherwise it is
    // cleared and the operator has to pick again. Miners without a usable MAC all count under the
    // empty key, so two of them are enough to clear it.
    if (selectionRow >= 0 && macCount.value(selectedMac) <= 1 && ipCount.value(selectedIp) <= 1) {
        const QModelIndexList rows = table->selectionModel()->selectedRows();
        // Leaves a selection that is already right alone. When the miner has moved to another row,
        // the column that was current is kept.
        if (table->currentRow() != selectionRow || rows.size() != 1 || rows.first().row() != selectionRow)
            table->setCurrentCell(selectionRow, noted >= 0 ? noted : 0,
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        table->clearSelection();
    }
    // Setting the current cell can scroll the table and a new row count can change the scroll
    // range, so the old position is put back after both. A different farm starts at the top left.
    table->verticalScrollBar()->setValue(farmChanged ? 0 : vertical);
    table->horizontalScrollBar()->setValue(farmChanged ? 0 : horizontal);
    table->setUpdatesEnabled(true);

    const int total = devices.size();
    const QString onlineText = fresh ? QStringLiteral("%1 / %2").arg(online).arg(total) : missing;
    QString rateText = missing;
    // The card has room for one unit: TH/s is shown if any such miner reported, and GH/s only when
    // none did. On a mixed farm the GH/s total is added to the sample line further down.
    if (fresh && thCount != 0)
        rateText = Farm::metric(thSum, 2) + QStringLiteral(" TH/s") + suffix(thCount, total);
    else if (fresh && scryptCount != 0)
        rateText = Farm::metric(ghSum, 2) + QStringLiteral(" GH/s") + suffix(scryptCount, total);
    const QString powerText = fresh && powerCount != 0 ? Farm::metric(powerSum / 1000, 2)
            + (russian ? QStringLiteral(" кВт") : QStringLiteral(" kW")) + suffix(powerCount, total)
                                                       : missing;
    onlineValue->setText(onlineText);
    rateValue->setText(rateText);
    powerValue->setText(powerText);
    attentionValue->setText(fresh ? QString::number(attention) : missing);

    // One sample for each new stamp, and only from a report that carried a device list, so
    // repeated or partial reports do not fill the 90 places with copies.
    if (listed && fresh && stamp > sampleStamp) {
        QString sample = clockText(stamp) + QStringLiteral("    ") + onlineText + QStringLiteral("    ") + rateText
            + QStringLiteral("    ") + powerText;
        if (thCount != 0 && scryptCount != 0)
            sample += dot + Farm::metric(ghSum, 2) + QStringLiteral(" GH/s") + suffix(scryptCount, total);
        samples.prepend(sample);
        while (samples.size() > 90)
            samples.removeLast();
        sampleStamp = stamp;
    }
    // Shows the time of the last accepted sample and not that of this call, so during a lost
    // connection it tells how old the readings are.
    clock->setText(clockText(sampleStamp));

    bool alarming = !fresh;
    // A status other than the plain "connected" texts takes precedence over miner alerts, since it
    // concerns the link or a command. It is shown in the alarm colour only when the data is stale.
    if (!status.isEmpty() && status != QStringLiteral("На связи") && status != QLatin1String("Online")) {
        feedback->setText(status);
    } else if (fresh) {
        if (!attentionText.isEmpty()) {
            feedback->setText(attentionText);
            alarming = true;
        } else {
            feedback->setText(devices.isEmpty() ? pick("Waiting for farm data…", "Ожидаем данные фермы…")
                                                : pick("No active alerts", "Нет активных предупреждений"));
        }
    } else {
        feedback->setText(pick("Farm disconnected", "Нет связи с фермой"));
    }
    feedback->setStyleSheet(alarming ? QStringLiteral("color:#a03f0c;font-weight:600;")
                                     : QStringLiteral("color:#284a80;"));

    // An open editor closes as soon as its miner is deselected, changes in a field that same()
    // compares, or can no longer be controlled. This includes the wait for a command's answer. It
    // must come after the selection was restored, or each update would close it.
    if (editor) {
        const QJsonObject now = selected();
        if (!same(now, target) || !unavailable(now).isEmpty())
            cancelEditor(editor);
    }
    controls();
    table->blockSignals(false);
}

// Shows the readings as they are at this moment; later updates do not change the labels. The
// dialog is kept in infoDialog so that a change of farm or the destructor can close it. open()
// returns at once, so updates go on while it is shown.
void LinkViewer::details()
{
    const QJsonObject device = selected();
    if (device.isEmpty())
        return;
    QDialog *dialog = popup(this, QStringLiteral("viewerDetails"), pick("Miner readings", "Показания ASIC"), 585, 502);
    infoDialog = dialog;
    QLayout *layout = dialog->layout();
    layout->addWidget(wrap(identity(device), QStringLiteral("field")));
    // The calm style needs both fresh data and level 0. Stale readings of a healthy miner still
    // get the notice style, next to the time they were taken.
    layout->addWidget(wrap(clockText(sampleStamp) + QStringLiteral("    ") + state(device),
                           fresh && level(device) == 0 ? QStringLiteral("tip") : QStringLiteral("notice")));

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea,QScrollArea > QWidget > QWidget{background:white;}"));
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setHorizontalSpacing(18);
    const bool small = scrypt(device);
    const std::pair<QString, QString> rows[] = {
        {pick("Live hashrate", "Текущий хешрейт"), hash(device, "current")},
        {pick("Average hashrate", "Средний хешрейт"), hash(device, "average")},
        {pick("Boards, ", "Платы, ") + (small ? QStringLiteral("GH/s") : QStringLiteral("TH/s")), boards(device)},
        {pick("Power draw", "Потребление"), watts(value(device, "watts"), russian)},
        {pick("Mode", "Режим"), Farm::mode(text(device, "mode"), russian)},
        {pick("Temperature, °C", "Температура, °C"), text(device, "temperatures")},
        {pick("Fans, RPM", "Вентиляторы, об/мин"), text(device, "fans")},
        {pick("Uptime", "Время работы"), Farm::up(static_cast<qint64>(value(device, "uptime")), russian)},
        {pick("Pool", "Пул"), text(device, "pool")},
        {pick("Worker", "Воркер"), text(device, "worker")},
        {pick("Firmware", "Прошивка"), text(device, "firmware")},
        {QStringLiteral("API"), text(device, "apiVersion")}};
    for (const auto &row : rows) {
        QLabel *shown = wrap(row.second, QStringLiteral("text"));
        // Lets the operator copy a pool address, worker or firmware name by mouse or keyboard.
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        form->addRow(UiKit::label(row.first, QStringLiteral("muted")), shown);
    }
    scroll->setWidget(UiKit::box(form, QStringLiteral("plain")));
    layout->addWidget(scroll);
    // The rows take all spare height and scroll inside it, so the identity above and the button
    // below stay in view on a small screen.
    static_cast<QVBoxLayout *>(layout)->setStretchFactor(scroll, 1);
    QPushButton *close = UiKit::button(pick("Close", "Закрыть"), QString(), QString());
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    static_cast<QVBoxLayout *>(layout)->addWidget(close, 0, Qt::AlignRight);
    dialog->open();
}

// A snapshot of the session for reading only. The events page puts the current status first, then
// the level changes noticed here, then the events the farm sent; the second page lists the samples
// from updateFarm(). Both histories start again when the farm changes.
void LinkViewer::history()
{
    QDialog *dialog =
        popup(this, QStringLiteral("viewerHistory"), pick("Events and readings", "События и замеры"), 660, 455);
    infoDialog = dialog;
    auto *layout = static_cast<QVBoxLayout *>(dialog->layout());
    auto *tabs = new QTabWidget;
    const auto page = [](const QString &content) {
        auto *box = new QPlainTextEdit;
        box->setReadOnly(true);
        box->setUndoRedoEnabled(false);
        box->setPlainText(content);
        return box;
    };
    QStringList lines;
    if (!status.isEmpty())
        lines << status;
    lines << changes << events;
    tabs->addTab(page(lines.isEmpty() ? pick("No events yet", "Событий пока нет") : lines.join(QStringLiteral("\n\n"))),
                 pick("Events", "События"));
    tabs->addTab(page(pick("Time      Online      Hashrate      Power\n\n", "Время      В сети      Хешрейт      Мощность\n\n")
                      + samples.join(QLatin1Char('\n'))),
                 pick("Trend", "Динамика"));
    layout->addWidget(tabs, 1);
    QHBoxLayout *row = UiKit::row(10);
    row->addWidget(wrap(pick("Latest 90 samples from this session, newest first.",
                             "Последние 90 замеров за этот сеанс, от новых к старым."),
                        QStringLiteral("muted")),
                   1);
    QPushButton *close = UiKit::button(pick("Close", "Закрыть"), QString(), QString());
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(close);
    layout->addLayout(row);
    dialog->open();
}

// The modes the operator may choose, without the one already active; an empty list means the
// editor has no mode page. A WhatsMiner in Normal with API writes gets Low, High and Off. An
// Antminer in Sleep gets only Normal, because Sleep and Off are one mode here.
QStringList LinkViewer::modes(const QJsonObject &device)
{
    const QString current = device.value(key("mode")).toString();
    QStringList offered;
    if (isWhatsMiner(device)) {
        // A stopped WhatsMiner without API writes is offered nothing, so it cannot be started
        // again from here.
        if (current == QLatin1String("Off") && !apiWrites(device))
            return {};
        offered = QStringList{QStringLiteral("Low"), QStringLiteral("Normal"), QStringLiteral("High")};
        if (apiWrites(device))
            offered << QStringLiteral("Off");
    } else {
        offered = QStringList{QStringLiteral("Normal"), QStringLiteral("Off")};
    }
    offered.removeAll(current == QLatin1String("Sleep") ? QStringLiteral("Off") : current);
    return offered;
}

bool LinkViewer::powerCapable(const QJsonObject &device)
{
    // Accepts 3.x or 3.x.y with up to three digits in each part: "3.0.1" matches, while "3",
    // "2.0.5" and "3.0.1-beta" do not. \A and \z tie the match to the whole string, with no
    // allowance for a line break at the end.
    static const QRegularExpression version(QStringLiteral("\\A3\\.\\d{1,3}(?:\\.\\d{1,3})?\\z"));
    static const QStringList running{QStringLiteral("Low"), QStringLiteral("Normal"), QStringLiteral("High")};
    const double power = value(device, "watts");
    // The miner must be hashing in a known mode and report a plausible draw. The lower bound of 10
    // W also keeps powerRange() from turning inside out: 10 W gives 9 to 9, while 9 W would give a
    // minimum of 9 above a maximum of 8.
    return isWhatsMiner(device) && apiWrites(device)
        && version.match(device.value(key("apiVersion")).toString()).hasMatch()
        && running.contains(device.value(key("mode")).toString()) && power >= 10 && power <= 100000;
}

// Limits for one reduction of 1 to 10 percent, with 5 percent proposed. The minimum rounds up and
// the maximum down, so neither end leaves that band. 3250 W gives 2925 to 3217 and starts at 3088.
// The sums are done in 64-bit whole numbers, which avoids floating point surprises at the edges.
LinkViewer::Range LinkViewer::powerRange(double reported)
{
    const qint64 w = wholeWatts(reported);
    Range range;
    range.min = static_cast<int>((9 * w + 9) / 10);
    range.max = static_cast<int>(99 * w / 100);
    range.start = qBound(range.min, static_cast<int>((95 * w + 50) / 100), range.max);
    return range;
}

// Closes the editor as a cancel, from the inside out: a pool guide open on top of it goes first,
// so it is not left waiting over a window that is gone. The reject also runs the finished handler
// from manage(), which wipes the passwords and clears editor, so the window must not be used after
// it.
void LinkViewer::cancelEditor(const QPointer<QDialog> &window)
{
    if (!window)
        return;
    if (auto *guide = window->findChild<QDialog *>(QStringLiteral("poolGuideDialog")))
        guide->reject();
    window->reject();
}

// Opens the editor for the selected miner, one at a time. The operator fills in a command on the
// first page, reads it back on the second and confirms it there. The function returns as soon as
// the window is open, so everything that happens later lives in the handlers connected below.
void LinkViewer::manage()
{
    if (editor)
        return;
    const QJsonObject device = selected();
    if (!unavailable(device).isEmpty())
        return;
    // The miner as it was when the editor opened. updateFarm() and the confirm handler compare the
    // current one with this copy, so a command prepared for one state is not sent to another.
    target = device;
    const QStringList offered = modes(target);
    const bool power = powerCapable(target);
    const Range range = powerRange(value(target, "watts"));

    QDialog *window = popup(this, QStringLiteral("viewerManage"), pick("Miner control", "Управление ASIC"), 710, 466);
    editor = window;
    auto *layout = static_cast<QVBoxLayout *>(window->layout());
    layout->addWidget(wrap(identity(target), QStringLiteral("field")));
    // Page 0 is for editing and page 1 for reading the command back; the handlers below switch by
    // these numbers.
    auto *pages = new QStackedWidget;
    layout->addWidget(pages, 1);

    // Editing.
    QVBoxLayout *editing = UiKit::stack(9);
    auto *chooser = new QComboBox;
    chooser->setObjectName(QStringLiteral("viewerAction"));
    editing->addWidget(chooser);
    auto *commands = new QStackedWidget;
    editing->addWidget(commands, 1);
    QLabel *error = wrap(QString(), QStringLiteral("muted"));
    editing->addWidget(error);
    pages->addWidget(UiKit::box(editing, QStringLiteral("plain")));

    // Review.
    QVBoxLayout *reviewing = UiKit::stack(8);
    reviewing->addWidget(UiKit::label(pick("Review command", "Проверьте команду"), QStringLiteral("title")));
    auto *summary = new QPlainTextEdit;
    summary->setObjectName(QStringLiteral("viewerSummary"));
    summary->setReadOnly(true);
    summary->setUndoRedoEnabled(false);
    reviewing->addWidget(summary, 1);
    QLabel *notice = wrap(QString(), QStringLiteral("notice"));
    reviewing->addWidget(notice);
    pages->addWidget(UiKit::box(reviewing, QStringLiteral("plain")));

    QHBoxLayout *buttons = UiKit::row(10);
    QPushButton *cancel = UiKit::button(pick("Cancel", "Отмена"), QString(), QString());
    // Pressing Enter in one of the fields thus cancels and does not move a command forward. For
    // the same reason each change of page puts the focus on this button.
    cancel->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addStretch();
    QPushButton *back = UiKit::button(pick("Back", "Назад"), QString(), QString());
    back->hide();
    buttons->addWidget(back);
    QPushButton *review = UiKit::button(pick("Review", "Проверить"), QStringLiteral("next"), QStringLiteral("primary"));
    review->setProperty("viewReview", true);
    buttons->addWidget(review);
    QPushButton *confirm = UiKit::button(pick("Confirm and send", "Подтверждаю, отправить"), QString(),
                                         QStringLiteral("danger"));
    confirm->setProperty("viewConfirm", true);
    confirm->hide();
    buttons->addWidget(confirm);
    layout->addLayout(buttons);

    // Adds the page and its entry in the chooser together, so both have the same index and picking
    // an entry can switch the stack by that number. The kind stored with the entry is the one
    // action() puts into the command. The caller fills the returned layout.
    const auto addPage = [&](const char *kind, const QString &title) {
        QVBoxLayout *stack = UiKit::stack(10);
        stack->setContentsMargins(1, 4, 1, 3);
        commands->addWidget(UiKit::box(stack, QStringLiteral("plain")));
        chooser->addItem(title, QLatin1String(kind));
        return stack;
    };

    // The current mode as this miner names it.
    const QString currentMode = modeLabel(target, text(target, "mode"), russian);
    // Stays null when the miner has no mode to offer, just as limit stays null without power
    // control, so the lambdas below test both before use.
    QComboBox *modeChooser = nullptr;
    if (!offered.isEmpty()) {
        QVBoxLayout *page = addPage("mode", pick("Working mode", "Режим работы"));
        page->addWidget(wrap(pick("Current   ·   ", "Сейчас   ·   ") + currentMode, QStringLiteral("field")));
        modeChooser = new QComboBox;
        modeChooser->setObjectName(QStringLiteral("viewerMode"));
        // This first entry carries no data, so until a real mode is picked the command holds an
        // empty mode. Each mode below keeps its plain name as data, and only its label depends on
        // language and brand.
        modeChooser->addItem(pick("Select a new mode", "Выберите новый режим"));
        for (const QString &mode : offered)
            modeChooser->addItem(modeLabel(target, mode, russian), mode);
        page->addWidget(modeChooser);
        page->addWidget(wrap(pick("QuilBex at the site checks firmware support and permissions before applying a mode.",
                                  "Перед изменением QuilBex на объекте проверит поддержку режима и доступ к управлению."),
                             QStringLiteral("text")));
        if (isWhatsMiner(target) && !apiWrites(target))
            page->addWidget(wrap(pick("Stopping mining requires API write access.",
                                      "Для остановки добычи нужны права записи API."),
                                 QStringLiteral("muted")));
        page->addStretch();
    }

    // The widgets of one pool line. They belong to the window, and copies of this struct hold
    // pointers only, so the handlers can take it by value.
    struct Slot {
        QCheckBox *tick;
        QLineEdit *url;
        QLineEdit *worker;
        QLineEdit *secret;
    };
    QVector<Slot> poolSlots;
    {
        QVBoxLayout *page = addPage("pools", pick("Pool settings", "Настройка пулов"));
        QHBoxLayout *top = UiKit::row(10);
        top->addWidget(wrap(pick("Select pools to change", "Отметьте пулы для изменения"), QStringLiteral("field")), 1);
        top->addWidget(PhonePool::guide(russian, window));
        page->addLayout(top);
        auto *grid = new QGridLayout;
        grid->setSpacing(7);
        grid->addWidget(UiKit::label(pick("Host and port", "Адрес и порт"), QStringLiteral("muted")), 0, 1);
        grid->addWidget(UiKit::label(pick("Worker", "Воркер"), QStringLiteral("muted")), 0, 2);
        grid->addWidget(UiKit::label(pick("Pool password", "Пароль пула"), QStringLiteral("muted")), 0, 3);
        for (int n = 1; n <= 3; ++n) {
            const QString number = QString::number(n);
            Slot slot{new QCheckBox(pick("Pool ", "Пул ") + number), new QLineEdit, new QLineEdit, new QLineEdit};
            slot.tick->setObjectName(QStringLiteral("viewerSlot") + number);
            slot.url->setObjectName(QStringLiteral("viewerUrl") + number);
            slot.url->setPlaceholderText(QStringLiteral("pool.example.com:3333"));
            slot.worker->setObjectName(QStringLiteral("viewerWorker") + number);
            slot.worker->setPlaceholderText(QStringLiteral("farm.s19"));
            slot.secret->setObjectName(QStringLiteral("viewerSecret") + number);
            slot.secret->setPlaceholderText(pick("Keep current", "Сохранить"));
            slot.secret->setEchoMode(QLineEdit::Password);
            grid->addWidget(slot.tick, n, 0);
            int c = 1;
            for (QLineEdit *field : {slot.url, slot.worker, slot.secret}) {
                field->setMinimumWidth(20);
                field->setSizePolicy(QSizePolicy::Ignored, field->sizePolicy().verticalPolicy());
                field->setEnabled(false);
                grid->addWidget(field, n, c++);
            }
            // Fields can be edited only while their pool is ticked. Unticking wipes the typed
            // password, so it does not come back unseen when the pool is ticked again, but keeps
            // the address and worker.
            connect(slot.tick, &QCheckBox::toggled, window, [slot](bool ticked) {
                for (QLineEdit *field : {slot.url, slot.worker, slot.secret})
                    field->setEnabled(ticked);
                if (!ticked)
                    slot.secret->clear();
            });
            poolSlots << slot;
        }
        grid->setColumnStretch(1, 5);
        grid->setColumnStretch(2, 3);
        grid->setColumnStretch(3, 3);
        page->addLayout(grid);
        page->addWidget(wrap(pick("Leave blank to keep the current pool password. Supply a new pool password if "
                                  "changing servers. Confirm the recipient with the owner.",
                                  "Пустое поле оставит пароль этого пула. При смене сервера укажите новый пароль "
                                  "пула. Сверьте получателя с владельцем."),
                             QStringLiteral("muted")));
        page->addStretch();
    }

    QSpinBox *limit = nullptr;
    // Rounded in the same way as in powerRange(), so the draw shown on the page and in the summary
    // is the figure the limits were worked out from.
    const qint64 reportedWatts = wholeWatts(value(target, "watts"));
    if (power) {
        QVBoxLayout *page = addPage("watts", pick("Reduce power", "Снижение мощности"));
        page->addWidget(wrap(pick("Current draw   ·   ", "Потребление сейчас   ·   ")
                                 + watts(static_cast<double>(reportedWatts), russian),
                             QStringLiteral("field")));
        page->addWidget(wrap(pick("Choose a limit from %1 to %2 W.", "Укажите предел от %1 до %2 Вт.")
                                 .arg(range.min)
                                 .arg(range.max),
                             QStringLiteral("text")));
        limit = new QSpinBox;
        limit->setObjectName(QStringLiteral("viewerLimit"));
        limit->setStyleSheet(
            QStringLiteral("QSpinBox{padding:7px;border:1px solid #bfcce1;border-radius:6px;font-weight:600;}"));
        // The range has to be set before the value: a new QSpinBox goes only up to 99 and would
        // cut a start of 3088 down to that.
        limit->setRange(range.min, range.max);
        limit->setValue(range.start);
        limit->setSuffix(russian ? QStringLiteral(" Вт") : QStringLiteral(" W"));
        page->addWidget(limit);
        page->addWidget(wrap(pick("One reduction of 1–10%. The limit may persist across restarts.",
                                  "Один шаг вниз на 1–10%. Лимит может сохраниться после перезапуска."),
                             QStringLiteral("muted")));
        page->addStretch();
    }

    {
        QVBoxLayout *page = addPage("reboot", pick("Reboot", "Перезагрузка"));
        page->addWidget(wrap(pick("Only the selected miner will reboot. Readings and controls will be unavailable "
                                  "until its controller is back online.",
                                  "Перезагрузится только выбранный ASIC. До запуска контроллера будут недоступны "
                                  "показания и управление."),
                             QStringLiteral("text")));
        page->addStretch();
    }

    // Builds the command anew from the widgets each time it is called, so checking, summary and
    // sending all work from the current input. The captures are by value because manage() has
    // returned by the time it runs. They are taken at this line, so the choosers and the pool
    // lines must all exist before it.
    const auto action = [=]() {
        const QString kind = chooser->currentData().toString();
        QJsonObject built{{QStringLiteral("kind"), kind}};
        if (kind == QLatin1String("mode") && modeChooser)
            built.insert(QStringLiteral("mode"), modeChooser->currentData().toString());
        else if (kind == QLatin1String("watts") && limit)
            built.insert(QStringLiteral("watts"), limit->value());
        else if (kind == QLatin1String("pools")) {
            QJsonArray list;
            for (int n = 0; n < poolSlots.size(); ++n) {
                const Slot &slot = poolSlots.at(n);
                if (!slot.tick->isChecked())
                    continue;
                // Only ticked pools are listed, each with its number counted from 1, so pools 1
                // and 3 can be changed while 2 is left out. Address and worker lose blanks at the
                // ends, but the password is passed on exactly as typed. An empty password means
                // that the current one is kept.
                list.append(QJsonObject{{QStringLiteral("index"), n + 1},
                                        {QStringLiteral("url"), slot.url->text().trimmed()},
                                        {QStringLiteral("worker"), slot.worker->text().trimmed()},
                                        {QStringLiteral("password"), slot.secret->text()}});
            }
            built.insert(QStringLiteral("slots"), list);
        }
        return built;
    };
    const QString reported = watts(static_cast<double>(reportedWatts), russian);
    // A local copy for the lambdas, which then need no access to the viewer itself for choosing
    // the language.
    const bool language = russian;
    // The text the operator agrees to. The confirm handler builds it again and compares it with
    // what is on screen, so everything in the command that matters should appear here. Of a
    // password it tells only whether it is kept or replaced, not what it is.
    const auto summaryText = [=](const QJsonObject &built) {
        const auto choose = [language](const char *en, const char *ru) { return QString::fromUtf8(language ? ru : en); };
        QString shown = chooser->currentText() + QStringLiteral("\n\n");
        const QString kind = built.value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("mode") && modeChooser)
            shown += currentMode + QStringLiteral("   →   ") + modeChooser->currentText();
        else if (kind == QLatin1String("watts") && limit)
            shown += reported + QStringLiteral("   →   ") + limit->text();
        else if (kind == QLatin1String("pools")) {
            const QJsonArray list = built.value(QStringLiteral("slots")).toArray();
            for (const QJsonValue &entry : list) {
                const QJsonObject slot = entry.toObject();
                shown += choose("Pool ", "Пул ") + QString::number(slot.value(QStringLiteral("index")).toInt()) + dot
                    + slot.value(QStringLiteral("url")).toString() + QLatin1Char('\n') + choose("Worker  ", "Воркер  ")
                    + slot.value(QStringLiteral("worker")).toString() + dot
                    + (slot.value(QStringLiteral("password")).toString().isEmpty()
                           ? choose("Keep password", "Пароль без изменений")
                           : choose("Replace password", "Пароль изменится"))
                    + QStringLiteral("\n\n");
            }
        }
        return shown;
    };
    // Runs after each edit and lets the operator go on only with a command that
    // LinkCommands::validate accepts. The message is for pools alone; an unpicked mode simply
    // leaves the button disabled.
    const auto refresh = [=]() {
        const QJsonObject built = action();
        const bool valid = LinkCommands::validate(built);
        review->setEnabled(valid);
        error->setText(!valid && built.value(QStringLiteral("kind")).toString() == QLatin1String("pools")
                           ? (language ? QStringLiteral("Нужны адрес с портом и воркер для каждого выбранного пула.")
                                       : QStringLiteral("Enter a host, port and worker for each selected pool."))
                           : QString());
    };
    const auto editingPage = [=]() {
        pages->setCurrentIndex(0);
        back->hide();
        confirm->hide();
        review->show();
        cancel->setFocus();
    };

    // Connected after all pages were added, so filling the chooser did not trigger it. The
    // explicit refresh() at the end of this function sets the first state instead.
    connect(chooser, QOverload<int>::of(&QComboBox::currentIndexChanged), window, [=](int index) {
        commands->setCurrentIndex(index);
        refresh();
    });
    if (modeChooser)
        connect(modeChooser, QOverload<int>::of(&QComboBox::currentIndexChanged), window, refresh);
    for (const Slot &slot : qAsConst(poolSlots)) {
        connect(slot.tick, &QCheckBox::toggled, window, refresh);
        for (QLineEdit *field : {slot.url, slot.worker, slot.secret})
            connect(field, &QLineEdit::textChanged, window, refresh);
    }
    connect(review, &QPushButton::clicked, window, [=]() {
        const QJsonObject built = action();
        if (!LinkCommands::validate(built))
            return;
        // Fixes on screen what will be confirmed. The notice set below it depends on the kind of
        // command; a watts command has no mode, so its test for "Off" fails and it gets the
        // general text about heat and power.
        summary->setPlainText(summaryText(built));
        const QString kind = built.value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("pools"))
            notice->setText(language ? QStringLiteral("Добыча может прерваться. Проверьте адреса и воркеры с владельцем. "
                                                      "От них зависит, на чей счёт будут поступать начисления.")
                                     : QStringLiteral("Mining may pause. Verify hosts and workers with the owner. They "
                                                      "determine the account that receives credit."));
        else if (kind == QLatin1String("reboot"))
            notice->setText(language ? QStringLiteral("Добыча и связь с контроллером прервутся до окончания перезагрузки.")
                                     : QStringLiteral("Mining and controller access will stop until the reboot completes."));
        else if (built.value(QStringLiteral("mode")).toString() == QLatin1String("Off"))
            notice->setText(language ? QStringLiteral("Добыча остановится. Контроллер останется в сети.")
                                     : QStringLiteral("Mining will stop. The controller stays online."));
        else
            notice->setText(language ? QStringLiteral("Добыча может прерваться. Изменятся нагрев и потребление. "
                                                      "Убедитесь, что выбрали верный ASIC.")
                                     : QStringLiteral("Mining may pause. Heat and power draw may change. Verify the "
                                                      "selected miner."));
        pages->setCurrentIndex(1);
        back->show();
        confirm->show();
        review->hide();
        cancel->setFocus();
    });
    connect(back, &QPushButton::clicked, window, editingPage);
    connect(cancel, &QPushButton::clicked, window, &QDialog::reject);
    // The last gate before a command leaves. Updates may have arrived while the summary was being
    // read, so every condition is tested again on the miner as it is now. Where something no
    // longer holds, nothing is sent.
    connect(confirm, &QPushButton::clicked, window, [=, this]() {
        const QJsonObject built = action();
        const QJsonObject now = selected();
        // The command may go only from the current editor while it is visible and showing the
        // summary.
        if (editor != window || !window->isVisible() || pages->currentIndex() != 1) {
            window->reject();
            return;
        }
        // The miner must still be controllable and unchanged, and the command must be valid and
        // match the text on screen. Comparing the texts catches input that changed after the
        // summary was made.
        if (!unavailable(now).isEmpty() || !same(now, target) || !LinkCommands::validate(built)
            || summaryText(built) != summary->toPlainText()) {
            window->reject();
            return;
        }
        // same() does not look at the draw, so the limit is measured against the latest reading.
        // If 3088 W was chosen at a draw of 3250 W and the draw has since dropped to 3000 W, the
        // range is now 2700 to 2970 and the choice is refused, since it would no longer be a
        // reduction.
        if (built.value(QStringLiteral("kind")).toString() == QLatin1String("watts")) {
            if (!powerCapable(now)) {
                window->reject();
                return;
            }
            const Range current = powerRange(value(now, "watts"));
            const int chosen = built.value(QStringLiteral("watts")).toInt();
            if (chosen < current.min || chosen > current.max) {
                // Goes back to the first page and leaves the window open so the message can be
                // read. The spin box still has the limits from when the editor opened, hence the
                // advice to open the controls again.
                editingPage();
                error->setText(language ? QStringLiteral("Потребление изменилось. Откройте управление заново.")
                                        : QStringLiteral("Power changed. Reopen the controls."));
                return;
            }
        }
        confirm->setEnabled(false);
        // Closing comes before sending, so the editor is already finished with if the sender leads
        // to another farm update. The finished handler clears the password fields at this point,
        // but built was filled earlier and keeps its own copy.
        window->accept();
        send(mac(now), built);
    });
    // Runs for sending and cancelling alike, so typed passwords do not stay in the fields until
    // the window is deleted. Comparing with window makes sure that only this editor's own entry is
    // cleared. The viewer is the receiver, which is what lets the destructor cut this connection.
    connect(window, &QDialog::finished, this, [this, window, poolSlots]() {
        for (const Slot &slot : poolSlots)
            slot.secret->clear();
        if (editor == window)
            editor = nullptr;
    });

    // Sets the button and the message for the page shown first, before the operator has changed
    // anything. A miner with modes to offer starts on the mode page, any other on the pools page.
    refresh();
    window->open();
}
