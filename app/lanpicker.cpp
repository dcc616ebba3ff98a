/*
 * Keeps a combo, an address box and a hint line in step while the user picks a local network to
 * scan. Combo index 0 is the manual entry and index i + 1 stands for networks[i], so the list and
 * the combo are rebuilt together in reload(). Writing to the box fires its change handler, which
 * drops the combo back to 0; code that fills the box therefore selects the item afterwards. Each
 * change of selection is followed by describe(), which derives the hint from the index.
 */
#include "lanpicker.h"

#include "core.h"
#include "visuals.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char *const normalStyle = "color:#485c7a;font-size:12px;";
const char *const warningStyle = "color:#a03a08;font-size:12px;font-weight:600;";

QString kind(const LocalNet::Choice &network)
{
    return network.wireless ? QStringLiteral("Wi-Fi") : QStringLiteral("Ethernet");
}

// The large flag is left out: it only picks the hint text, so a difference there does not count as
// a changed connection.
bool same(const LocalNet::Choice &a, const LocalNet::Choice &b)
{
    return a.name == b.name && a.ip == b.ip && a.prefix == b.prefix && a.wireless == b.wireless
        && a.ranges == b.ranges;
}

} // namespace

// The box's text is captured here once, before anything can overwrite it, so that choosing index 0
// can bring it back later. The box may be null; then the picker only shows the networks.
LanPicker::LanPicker(bool inRussian, QPlainTextEdit *box, bool autoPick, Lister lister)
    : russian(inRussian)
    , choices(lister)
    , addresses(box)
    , manualText(box ? box->toPlainText() : QString())
{
    setObjectName(QStringLiteral("lanPicker"));
    QVBoxLayout *layout = UiKit::stack(5);
    QHBoxLayout *line = UiKit::row(7);

    combo = new QComboBox;
    combo->setMinimumWidth(100);
    // With the Ignored policy the combo takes whatever width the layout gives, so a long entry
    // cannot widen the dialog.
    combo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    combo->setAccessibleName(pick("Computer connection", "Подключение компьютера"));
    line->addWidget(combo, 1);

    QPushButton *refresh = UiKit::button(pick("Refresh", "Обновить"), QString(), QString());
    refresh->setProperty("refreshLan", true);
    line->addWidget(refresh);
    layout->addLayout(line);

    hint = UiKit::label(QString(), QStringLiteral("muted"));
    hint->setObjectName(QStringLiteral("localHint"));
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setMinimumWidth(1);
    hint->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(hint);
    setLayout(layout);

    // With a network selected, the box holds that network's ranges, so they are dropped and the
    // empty box lets reload() pick a single network again. Text under the manual entry is kept,
    // and a box with text in it never triggers the automatic pick.
    connect(refresh, &QPushButton::clicked, this, [this] {
        if (combo->currentIndex() > 0 && addresses)
            addresses->clear();
        reload(addresses && addresses->toPlainText().trimmed().isEmpty());
    });
    // activated fires only when the user picks an item, so the setCurrentIndex() calls in this
    // class do not lead back into choose().
    connect(combo, QOverload<int>::of(&QComboBox::activated), this, [this](int index) { choose(index); });
    if (addresses) {
        // Also runs when the code itself writes to the box, not just on typing.
        connect(addresses, &QPlainTextEdit::textChanged, this, [this] {
            if (combo->currentIndex() > 0) {
                combo->setCurrentIndex(0);
                describe();
            }
        });
    }

    reload(autoPick && manualText.trimmed().isEmpty());
}

LanPicker::~LanPicker() = default;

QString LanPicker::pick(const char *en, const char *ru) const
{
    return QString::fromUtf8(russian ? ru : en);
}

// Without a lister the picker behaves as if the PC had no networks.
QVector<LocalNet::Choice> LanPicker::list() const
{
    return choices ? choices() : QVector<LocalNet::Choice>();
}

void LanPicker::reload(bool pickSingle)
{
    networks = list();
    combo->clear();
    combo->addItem(manualText.isEmpty() ? pick("Enter addresses manually", "Ввести адреса вручную")
                                        : pick("My address list", "Мой список адресов"));

    // Both sides are compared as parsed entries, so a box that already holds a network's ranges
    // gets that network selected again after a rebuild.
    const QStringList entries = Farm::addressEntries(addresses ? addresses->toPlainText() : QString());
    const QFontMetrics metrics(combo->font());
    int matching = 0;
    for (int i = 0; i < networks.size(); ++i) {
        const LocalNet::Choice &network = networks.at(i);
        QString label = kind(network);
        // A connection simply named "ethernet" would otherwise be shown as "Ethernet · ethernet".
        if (network.name.compare(label, Qt::CaseInsensitive) != 0)
            label += QStringLiteral(" · ") + metrics.elidedText(network.name, Qt::ElideRight, 110);
        combo->addItem(label + QStringLiteral("   ") + network.ip + QLatin1Char('/') + QString::number(network.prefix));
        combo->setItemData(i + 1, UiKit::plainTip(network.name + QLatin1Char('\n') + network.ranges), Qt::ToolTipRole);
        // The manual entry takes index 0, so a match at i = 2 is combo item 3. If several networks
        // match, the last one wins; with none, 0 keeps the manual entry.
        if (Farm::addressEntries(network.ranges) == entries)
            matching = i + 1;
    }

    // choose() also fills the box and updates the hint, so nothing is left to do here.
    if (networks.size() == 1 && pickSingle) {
        choose(1);
        return;
    }
    // Selects without touching the box, whose text either matches already or belongs to the user.
    combo->setCurrentIndex(matching);
    describe();
}

void LanPicker::choose(int index)
{
    // The upper bound is inclusive because of the manual entry: with two networks, 0, 1 and 2 are
    // valid.
    if (index < 0 || index > networks.size())
        return;
    // Writing the box first: its change handler falls back to the manual entry, and the
    // chosen item has to win.
    if (addresses)
        addresses->setPlainText(index == 0 ? manualText : networks.at(index - 1).ranges);
    combo->setCurrentIndex(index);
    describe();
}

void LanPicker::describe()
{
    // Resets the colour first, because current() may have left the hint in its warning style.
    hint->setStyleSheet(QLatin1String(normalStyle));
    const int index = combo->currentIndex();
    if (index > 0 && index <= networks.size()) {
        hint->setText(networks.at(index - 1).large
                          ? pick("Large network. Only this PC’s /24 segment is selected for this scan.",
                                 "Большая сеть. Для разового поиска выбран только сегмент /24 этого ПК.")
                          : pick("Range detected in Linux. Use the button below to start the scan.",
                                 "Диапазон взят из Linux. Поиск начнётся по кнопке ниже."));
        return;
    }
    if (networks.isEmpty()) {
        hint->setText(pick("Join Wi-Fi or LAN in Linux and click Refresh. You can also enter an IP manually.",
                           "Подключитесь в Linux к Wi-Fi или LAN и нажмите «Обновить». Можно указать IP вручную."));
    } else if (networks.size() == 1) {
        hint->setText(pick("Available connection %1 (%2). Select it above to search that network.",
                           "Доступно подключение %1 (%2). Выберите его в списке для поиска в этой сети.")
                          .arg(networks.first().ip, kind(networks.first())));
    } else {
        hint->setText(pick("Select Wi-Fi or Ethernet from the list. Your saved addresses are unchanged.",
                           "Выберите Wi-Fi или Ethernet из списка. Сохранённые адреса пока не изменились."));
    }
}

void LanPicker::manual()
{
    combo->setCurrentIndex(0);
    describe();
}

// Manual entries pass at once. For a chosen network the lister is asked again, and both the
// network and the box must still agree with what was chosen.
bool LanPicker::current()
{
    const int index = combo->currentIndex();
    if (index < 1 || index > networks.size())
        return true;
    const LocalNet::Choice chosen = networks.at(index - 1);
    const QVector<LocalNet::Choice> now = list();
    const bool listed = std::any_of(now.cbegin(), now.cend(), [&chosen](const LocalNet::Choice &network) {
        return same(network, chosen);
    });
    if (listed && addresses
        && Farm::addressEntries(addresses->toPlainText()) == Farm::addressEntries(chosen.ranges))
        return true;

    // The order matters: reload() may select a network again, so the box is emptied and the manual
    // entry set after it. The warning comes last because describe() would overwrite both its text
    // and its style.
    reload(false);
    if (addresses)
        addresses->clear();
    manual();
    hint->setStyleSheet(QLatin1String(warningStyle));
    hint->setText(pick("Connection changed. Scan cancelled. Select a network again.",
                       "Подключение изменилось. Поиск не запущен. Выберите сеть заново."));
    return false;
}
