/*
 * Drives a LanPicker beside a plain text box and checks which network it selects, what it writes
 * into the box and which hint it shows. The networks come from a list that FakeNetworks shares
 * between the tests: a test fills it first, then make() builds the box and the picker, which reads
 * the list through the function pointer it is given. Later edits to that list stand for a
 * connection that changes while the picker is open. The tests look straight into the picker's
 * combo box and hint label, and compare them with the exact texts shown to the user.
 */
#include "firstrunkit.h"
#include "lanpicker.h"
#include "testkit.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

using FakeNetworks::network;

namespace {

// The ranges leave out the address of the PC itself: .20 is missing between .19 and .21.
const LocalNet::Choice wifi = network(QStringLiteral("Wi-Fi"), QStringLiteral("192.168.1.20"), 24,
                                      QStringLiteral("192.168.1.2-192.168.1.19\n192.168.1.21-192.168.1.254"), true);
// The prefix is 16, but the ranges cover only the 10.0.5 segment around the PC, again without its
// own address. This is the network that brings up the large network hint.
const LocalNet::Choice office = network(QStringLiteral("Office LAN"), QStringLiteral("10.0.5.7"), 16,
                                        QStringLiteral("10.0.5.1-10.0.5.6\n10.0.5.8-10.0.5.254"));

const char *const manualHint = "Join Wi-Fi or LAN in Linux and click Refresh. You can also enter an IP manually.";
const char *const oneHint = "Available connection 192.168.1.20 (Wi-Fi). Select it above to search that network.";
const char *const manyHint = "Select Wi-Fi or Ethernet from the list. Your saved addresses are unchanged.";
const char *const chosenHint = "Range detected in Linux. Use the button below to start the scan.";
const char *const largeHint = "Large network. Only this PC’s /24 segment is selected for this scan.";
const char *const changedHint = "Connection changed. Scan cancelled. Select a network again.";

} // namespace

class TestLanPicker : public QObject {
    Q_OBJECT

    std::unique_ptr<QPlainTextEdit> box;
    // Declared after the box, so it is destroyed before it; the picker is given a bare pointer to
    // the box.
    std::unique_ptr<LanPicker> picker;

    // The text has to be in the box before the picker is built, because the first choice is made
    // during construction and depends on it. FakeNetworks must be filled before this call for the
    // same reason.
    void make(const QString &text, bool autoPick, bool russian = false)
    {
        box = std::make_unique<QPlainTextEdit>();
        box->setPlainText(text);
        picker = std::make_unique<LanPicker>(russian, box.get(), autoPick, &FakeNetworks::list);
    }

    // Finds the button by its property rather than its label, so it works in both languages.
    // Returns null if no button carries the property, which is why refreshChoosesAgain checks the
    // result before clicking.
    QPushButton *refresh() const
    {
        const QList<QPushButton *> buttons = picker->findChildren<QPushButton *>();
        for (QPushButton *button : buttons)
            if (button->property("refreshLan").toBool())
                return button;
        return nullptr;
    }

    QString hint() const { return picker->hint->text(); }

private slots:
    // Runs before every test function and every data row, so networks left by one row can't reach
    // the next.
    void init() { FakeNetworks::now().clear(); }

    void cleanup()
    {
        // The picker goes first because it works on the box. cleanup() also runs after a failed
        // check, so the order holds then too.
        picker.reset();
        box.reset();
    }

    // The label starts with the kind, taken from the wireless flag and not from the name. The name
    // follows only if it differs from the kind, ignoring case: "ETHERNET" on a wire gives plain
    // "Ethernet", while "Ethernet" on a wireless network gives "Wi-Fi · Ethernet".
    void itemTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("wireless");
        QTest::addColumn<QString>("item");
        QTest::newRow("Wi-Fi") << "Wi-Fi" << true << "Wi-Fi   192.168.3.4/24";
        QTest::newRow("wi-fi in small letters") << "wi-fi" << true << "Wi-Fi   192.168.3.4/24";
        QTest::newRow("named ethernet") << "ETHERNET" << false << "Ethernet   192.168.3.4/24";
        QTest::newRow("Office LAN") << "Office LAN" << false << "Ethernet · Office LAN   192.168.3.4/24";
        QTest::newRow("Wi-Fi named like the wire") << "Ethernet" << true << "Wi-Fi · Ethernet   192.168.3.4/24";
    }

    void itemTexts()
    {
        QFETCH(QString, name);
        QFETCH(bool, wireless);
        QFETCH(QString, item);
        FakeNetworks::now() = {network(name, QStringLiteral("192.168.3.4"), 24, QStringLiteral("192.168.3.1-192.168.3.3"), wireless)};
        make(QString(), false);
        // Entry 0 is the manual one, so the networks start at index 1.
        QCOMPARE(picker->combo->count(), 2);
        QCOMPARE(picker->combo->itemText(1), item);
        QCOMPARE(picker->combo->itemText(0), QStringLiteral("Enter addresses manually"));
        QCOMPARE(picker->combo->accessibleName(), QStringLiteral("Computer connection"));
        QVERIFY(picker->combo->itemData(1, Qt::ToolTipRole).toString().contains(QStringLiteral("192.168.3.1-192.168.3.3")));
    }

    void longNameIsElided()
    {
        const QString name = QStringLiteral("Intel Ethernet Connection I219-LM with a long description");
        FakeNetworks::now() = {network(name, QStringLiteral("192.168.3.4"), 24, QStringLiteral("192.168.3.1-192.168.3.3"))};
        make(QString(), false);
        const QString item = picker->combo->itemText(1);
        QVERIFY(item.startsWith(QStringLiteral("Ethernet · Intel")));
        // The cut falls in the name and never in the address, and the tooltip keeps the full name.
        QVERIFY(item.contains(QStringLiteral("…   192.168.3.4/24")));
        QVERIFY(picker->combo->itemData(1, Qt::ToolTipRole).toString().contains(name));
    }

    void firstChoice_data()
    {
        // A count of 1 means wifi alone, 2 means wifi and then office, so index 2 is office.
        QTest::addColumn<int>("networks");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("autoPick");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("hint");
        const QString ranges = wifi.ranges;
        QTest::newRow("none") << 0 << "" << true << 0 << "" << manualHint;
        QTest::newRow("one, empty box") << 1 << "" << true << 1 << ranges << chosenHint;
        // A box with nothing but white space counts as empty and may be filled.
        QTest::newRow("one, blank box") << 1 << "  \n" << true << 1 << ranges << chosenHint;
        QTest::newRow("one, without automatic choice") << 1 << "" << false << 0 << "" << oneHint;
        QTest::newRow("one, box with a list") << 1 << "192.168.9.9" << true << 0 << "192.168.9.9" << oneHint;
        QTest::newRow("two, empty box") << 2 << "" << true << 0 << "" << manyHint;
        // The text is matched entry by entry, so commas do as well as the line breaks in
        // office.ranges, and the box keeps its own spelling. The next row shows that the order of
        // the entries does matter.
        QTest::newRow("box holds a network's ranges")
            << 2 << "10.0.5.1-10.0.5.6, 10.0.5.8-10.0.5.254" << true << 2 << "10.0.5.1-10.0.5.6, 10.0.5.8-10.0.5.254"
            << largeHint;
        QTest::newRow("same entries, other order") << 2 << "10.0.5.8-10.0.5.254 10.0.5.1-10.0.5.6" << true << 0
                                                   << "10.0.5.8-10.0.5.254 10.0.5.1-10.0.5.6" << manyHint;
    }

    void firstChoice()
    {
        QFETCH(int, networks);
        QFETCH(QString, text);
        QFETCH(bool, autoPick);
        QFETCH(int, index);
        QFETCH(QString, after);
        QFETCH(QString, hint);
        if (networks > 0)
            FakeNetworks::now() << wifi;
        if (networks > 1)
            FakeNetworks::now() << office;
        make(text, autoPick);
        QCOMPARE(picker->combo->currentIndex(), index);
        QCOMPARE(box->toPlainText(), after);
        // The fetched column hides the method of the same name, hence this->.
        QCOMPARE(this->hint(), hint);
        QCOMPARE(picker->hint->styleSheet(), QStringLiteral("color:#485c7a;font-size:12px;"));
    }

    void typingFallsBackToTheList()
    {
        FakeNetworks::now() = {wifi, office};
        make(QStringLiteral("192.168.9.9"), true);
        QCOMPARE(picker->combo->itemText(0), QStringLiteral("My address list"));
        // Choosing a network replaces the typed list, but the picker remembers it for a return to
        // entry 0.
        picker->choose(1);
        QCOMPARE(box->toPlainText(), wifi.ranges);
        QCOMPARE(picker->combo->currentIndex(), 1);
        QCOMPARE(hint(), QString::fromUtf8(chosenHint));
        // The new address must go after the ranges; the extra entry means the box no longer
        // matches the network, so the selection drops to 0.
        box->moveCursor(QTextCursor::End);
        QTest::keyClick(box.get(), Qt::Key_Return);
        QTest::keyClicks(box.get(), QStringLiteral("192.168.1.30"));
        QCOMPARE(picker->combo->currentIndex(), 0);
        QCOMPARE(hint(), QString::fromUtf8(manyHint));
        picker->choose(0);
        QCOMPARE(box->toPlainText(), QStringLiteral("192.168.9.9"));
        picker->choose(3); // beyond the list: nothing
        QCOMPARE(picker->combo->currentIndex(), 0);
    }

    void refreshChoosesAgain_data()
    {
        QTest::addColumn<int>("networks");
        QTest::addColumn<int>("index");
        QTest::newRow("single network") << 1 << 1;
        QTest::newRow("two networks") << 2 << 0;
    }

    void refreshChoosesAgain()
    {
        QFETCH(int, networks);
        QFETCH(int, index);
        FakeNetworks::now() = {wifi};
        if (networks > 1)
            FakeNetworks::now() << office;
        // Automatic choice is off, yet a refresh still selects a single network. With two it
        // selects none and leaves the box empty, without the earlier 192.168.9.9.
        make(QStringLiteral("192.168.9.9"), false);
        picker->choose(1);
        QVERIFY(refresh());
        refresh()->click();
        QCOMPARE(picker->combo->currentIndex(), index);
        QCOMPARE(box->toPlainText(), index == 1 ? wifi.ranges : QString());
    }

    void currentCheck_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("still");
        QTest::newRow("unchanged") << "" << true;
        QTest::newRow("other address") << "ip" << false;
        QTest::newRow("other prefix") << "prefix" << false;
        QTest::newRow("other kind") << "kind" << false;
        QTest::newRow("other name") << "name" << false;
        QTest::newRow("other ranges") << "ranges" << false;
        QTest::newRow("gone") << "gone" << false;
        QTest::newRow("another network joined") << "joined" << true;
    }

    void currentCheck()
    {
        QFETCH(QString, change);
        QFETCH(bool, still);
        FakeNetworks::now() = {wifi};
        make(QString(), true);
        QCOMPARE(picker->combo->currentIndex(), 1);
        // This reference points into the shared list and is not valid after clear() or prepend(),
        // so those branches call FakeNetworks::now() again and don't touch it afterwards.
        LocalNet::Choice &now = FakeNetworks::now()[0];
        if (change == QLatin1String("ip"))
            now.ip = QStringLiteral("192.168.1.21");
        else if (change == QLatin1String("prefix"))
            now.prefix = 23;
        else if (change == QLatin1String("kind"))
            now.wireless = false;
        else if (change == QLatin1String("name"))
            now.name = QStringLiteral("Wi-Fi 2");
        else if (change == QLatin1String("ranges"))
            now.ranges = QStringLiteral("192.168.1.2-192.168.1.254");
        else if (change == QLatin1String("gone"))
            FakeNetworks::now().clear();
        else if (change == QLatin1String("joined"))
            FakeNetworks::now().prepend(office);
        // The call does more than answer: on a mismatch it also resets the selection, the box and
        // the hint, as checked below. In the "joined" row wifi moves from place 0 to 1 and still
        // counts as current, so its position in the list doesn't matter.
        QCOMPARE(picker->current(), still);
        if (still) {
            QCOMPARE(box->toPlainText(), wifi.ranges);
            return;
        }
        QCOMPARE(picker->combo->currentIndex(), 0);
        QVERIFY(box->toPlainText().isEmpty());
        QCOMPARE(hint(), QString::fromUtf8(changedHint));
        QCOMPARE(picker->hint->styleSheet(), QStringLiteral("color:#a03a08;font-size:12px;font-weight:600;"));
        // Nothing chosen any more: the next check lets the list through.
        QVERIFY(picker->current());
    }

    void russianTexts()
    {
        FakeNetworks::now() = {wifi};
        make(QStringLiteral("192.168.9.9"), true, true);
        QCOMPARE(picker->combo->itemText(0), QStringLiteral("Мой список адресов"));
        QCOMPARE(hint(), QStringLiteral("Доступно подключение 192.168.1.20 (Wi-Fi). Выберите его в списке для поиска в этой сети."));
        QCOMPARE(refresh()->text(), QStringLiteral("Обновить"));
        picker->choose(1);
        QCOMPARE(hint(), QStringLiteral("Диапазон взят из Linux. Поиск начнётся по кнопке ниже."));
        FakeNetworks::now().clear();
        // The changed-connection hint appears only through this call, so it must come before the
        // last comparison.
        QVERIFY(!picker->current());
        QCOMPARE(hint(), QStringLiteral("Подключение изменилось. Поиск не запущен. Выберите сеть заново."));
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestLanPicker)
#include "test_lanpicker.moc"
