/*
 * Checks the phone instructions page by filling its fields and comparing the feedback, the preview
 * and the copy button with exact expected values. build() makes a fresh page whose sink records
 * what it receives in copied and answers with sinkAnswer; it has to run before the lookup helpers,
 * which search the page it stored. Text set in a field is expected to take effect at once, so the
 * tests read the labels straight after setText() without waiting. The address and worker rules are
 * also called directly, row by row, without a page.
 */
#include "phonepool.h"
#include "testkit.h"
#include "windowtestkit.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

// The phone instructions page: the pool address and worker rules, the validation on every
// keystroke and the message handed to the sink exactly as it is shown.
class TestPhonePool : public QObject {
    Q_OBJECT

private:
    // Parent handed to the page. build() replaces it, so a widget found in one page must not be
    // used after the next build().
    std::unique_ptr<QWidget> host;
    QWidget *page = nullptr;
    QStringList copied;
    // Read when the sink is called, not when the page is built, because the lambda captures this.
    bool sinkAnswer = true;

    void build(bool russian = false, bool withSink = true)
    {
        host = std::make_unique<QWidget>();
        copied.clear();
        PhonePool::detail::Sink sink;
        if (withSink)
            sink = [this](const QString &text) {
                // Recorded before the answer is given, so a refused copy still counts as one entry
                // in copied.
                copied << text;
                return sinkAnswer;
            };
        page = PhonePool::detail::createWithSink(russian, host.get(), sink);
    }

    QLineEdit *edit(const QString &name) { return page->findChild<QLineEdit *>(name); }
    QString preview() { return page->findChild<QPlainTextEdit *>("phonePreview")->toPlainText(); }
    QLabel *feedback()
    {
        // Found by a dynamic property rather than an object name. An unset property is an invalid
        // QVariant, which toBool() turns into false, so labels without it are passed over.
        for (QLabel *l : page->findChildren<QLabel *>())
            if (l->property("phoneFeedback").toBool())
                return l;
        return nullptr;
    }
    QPushButton *copyButton()
    {
        for (QPushButton *b : page->findChildren<QPushButton *>())
            if (b->property("phoneCopy").toBool())
                return b;
        return nullptr;
    }

private slots:
    // Runs before each test function and each data row, so the refusal set by copyFails does not
    // carry over.
    void init() { sinkAnswer = true; }

    // Scheme and final slash are optional, host and port are required. Some rows pair an accepted
    // limit with the nearest refused value, for example port 65535 with 65536.
    void endpoint_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        QTest::newRow("scheme, name, port, slash") << "stratum+tcp://pool.example.com:3333/" << true;
        QTest::newRow("capital scheme and host") << "STRATUM+TCP://Pool.Example.COM:3333" << true;
        QTest::newRow("no scheme") << "pool.example.com:3333" << true;
        QTest::newRow("stratum2 ssl") << "stratum2+ssl://pool.example.com:443" << true;
        QTest::newRow("public address") << "203.0.113.7:3333" << true;
        QTest::newRow("port 65535") << "pool.example.com:65535" << true;
        // The address goes into the message as typed, so credentials accepted here would end up in
        // it.
        QTest::newRow("user and password") << "stratum+tcp://u:p@pool.example.com:3333" << false;
        QTest::newRow("no port") << "stratum+tcp://pool.example.com" << false;
        QTest::newRow("port 0") << "pool.example.com:0" << false;
        QTest::newRow("port 65536") << "pool.example.com:65536" << false;
        QTest::newRow("leading zero port") << "pool.example.com:03333" << false;
        QTest::newRow("localhost") << "localhost:3333" << false;
        QTest::newRow("loopback") << "127.0.0.1:3333" << false;
        QTest::newRow("zero network") << "0.1.2.3:3333" << false;
        QTest::newRow("multicast") << "224.0.0.1:3333" << false;
        QTest::newRow("non-canonical address") << "10.0.0.01:3333" << false;
        QTest::newRow("last label starts with a digit") << "pool.example.1com:3333" << false;
        QTest::newRow("empty label") << "pool..example.com:3333" << false;
        QTest::newRow("ends with a dot") << "pool.example.com.:3333" << false;
        QTest::newRow("hyphen at a label's end") << "pool-.example.com:3333" << false;
        QTest::newRow("path") << "pool.example.com:3333/x" << false;
        QTest::newRow("two slashes") << "pool.example.com:3333//" << false;
        // U+212A lowercases to an ordinary k, so a check that folded case before testing the
        // letters would let this host through.
        QTest::newRow("kelvin sign folded to k") << QString::fromUtf8("poo\u212A.example.com:3333") << false;
        // Blanks are not trimmed by this check; a caller that wants that has to trim first.
        QTest::newRow("blank around") << " pool.example.com:3333" << false;
        QTest::newRow("other scheme") << "http://pool.example.com:3333" << false;
    }

    void endpoint()
    {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        QCOMPARE(PhonePool::detail::endpoint(address), valid);
    }

    void validWorker_data()
    {
        QTest::addColumn<QString>("worker");
        QTest::addColumn<bool>("valid");
        QTest::newRow("farm.s19") << "farm.s19" << true;
        QTest::newRow("256 characters") << QString(256, 'a') << true;
        QTest::newRow("257 characters") << QString(257, 'a') << false;
        QTest::newRow("-farm") << "-farm" << false;
        QTest::newRow(".farm") << ".farm" << false;
        QTest::newRow("farm s19") << "farm s19" << false;
        QTest::newRow("empty") << "" << false;
    }

    void validWorker()
    {
        QFETCH(QString, worker);
        QFETCH(bool, valid);
        QCOMPARE(PhonePool::detail::validWorker(worker), valid);
    }

    void emptyPage()
    {
        build();
        QCOMPARE(feedback()->text(), QString("Enter the main pool address and worker."));
        QVERIFY(preview().isEmpty());
        QVERIFY(!copyButton()->isEnabled());
        bool guide = false;
        for (QPushButton *b : page->findChildren<QPushButton *>())
            guide = guide || b->property("poolGuide").toBool();
        QVERIFY(guide);
    }

    // The columns are the three field texts and the feedback expected from them. One error is
    // shown at a time, and a bad miner address comes before the pool errors.
    void fieldErrors_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QString>("text");
        const QString ipError = "Enter the miner’s private IPv4 address or leave it blank.";
        const QString urlError = "Pool 1 needs a host and port (1–65535), without credentials.";
        const QString workerError = "Pool 1 needs a worker. Use letters, digits, dots, hyphens and underscores.";
        const QString fine = "Review the message before copying.";
        QTest::newRow("leading zero in the address") << "192.168.001.5" << "" << "" << ipError;
        QTest::newRow("address with a blank") << "192.168.1.5 " << "" << "" << ipError;
        QTest::newRow("public address") << "8.8.8.8" << "" << "" << ipError;
        QTest::newRow("172.31") << "172.31.0.9" << "pool.example.com:3333" << "farm.s19" << fine;
        QTest::newRow("172.32") << "172.32.0.9" << "pool.example.com:3333" << "farm.s19" << ipError;
        // A worker alone takes the page out of its empty state, so the missing pool address
        // becomes an error instead of the opening prompt.
        QTest::newRow("worker without address") << "" << "" << "farm.s19" << urlError;
        QTest::newRow("address error first") << "1" << "x" << "" << ipError;
        QTest::newRow("bad worker") << "" << "pool.example.com:3333" << "-farm" << workerError;
    }

    void fieldErrors()
    {
        QFETCH(QString, ip);
        QFETCH(QString, url);
        QFETCH(QString, worker);
        QFETCH(QString, text);
        build();
        edit("phoneIp")->setText(ip);
        edit("phoneUrl1")->setText(url);
        edit("phoneWorker1")->setText(worker);
        QCOMPARE(feedback()->text(), text);
        // Of the expected texts, just the accepted one begins with Review. The copy button, the
        // preview and the colour follow from it: an error disables copying and empties the
        // preview.
        const bool fine = text.startsWith("Review");
        QCOMPARE(copyButton()->isEnabled(), fine);
        QCOMPARE(preview().isEmpty(), !fine);
        QCOMPARE(feedback()->styleSheet(), fine ? QString("color:#475979") : QString("color:#9a380a"));
    }

    // The message, byte for byte, with the address given and with backups.
    void message()
    {
        build();
        edit("phoneIp")->setText("192.168.1.50");
        edit("phoneUrl1")->setText("stratum+tcp://pool.example.com:3333");
        edit("phoneWorker1")->setText("farm.s19");
        // A backup typed while the box is off is left out until the box is checked.
        edit("phoneUrl3")->setText("backup.example.com:443");
        edit("phoneWorker3")->setText("farm.s19b");
        const QString first = QString::fromUtf8(
            "1. Connect your iPhone to the modem’s Wi-Fi. Verify the miner IP and open this address in Safari\n"
            "http://192.168.1.50/\n"
            "2. Sign in to your S19. Keep passwords private. Save a copy of the old settings. In Miner Settings or Miner "
            "Configuration, change only the pools listed below.\n\n"
            "Pool 1\nURL    stratum+tcp://pool.example.com:3333\nWorker    farm.s19\n\n");
        const QString last = QString::fromUtf8(
            "3. Enter the pool password separately if needed. Verify addresses and workers, then tap Save. Check the "
            "connection and hashrate at the pool.");
        QCOMPARE(preview(), first + last);
        page->findChild<QCheckBox *>("phoneBackups")->setChecked(true);
        // Pool 2 is blank and left out, while pool 3 keeps its own number instead of moving up.
        QCOMPARE(preview(), first + "Pool 3\nURL    backup.example.com:443\nWorker    farm.s19b\n\n" + last);
        copyButton()->click();
        QCOMPARE(copied, QStringList{preview()});
        QCOMPARE(feedback()->text(), QString("Copied. Send it to the owner."));
    }

    // Without a miner address, step 1 explains how to find it on the modem and no http line
    // appears. The pool address is printed without a scheme, as it was typed.
    void messageInRussianWithoutAddress()
    {
        build(true);
        edit("phoneUrl1")->setText("pool.example.com:3333");
        edit("phoneWorker1")->setText("farm");
        QCOMPARE(preview(),
                 QString::fromUtf8("1. Подключите iPhone к Wi-Fi модема. Откройте «Настройки» → Wi-Fi → ⓘ рядом с сетью. "
                                   "Введите в Safari адрес из строки «Маршрутизатор». В списке клиентов найдите IP майнера "
                                   "S19 и откройте его в Safari.\n"
                                   "2. Войдите в свой S19. Никому не сообщайте пароли. Сохраните прежние настройки. В "
                                   "Miner Settings или Miner Configuration измените только указанные пулы.\n\n"
                                   "Пул 1\nURL    pool.example.com:3333\nWorker    farm\n\n"
                                   "3. Если нужен пароль пула, введите его отдельно. Сверьте адреса и воркеры, нажмите "
                                   "Save. Проверьте подключение и хешрейт на пуле."));
    }

    void backupErrors()
    {
        build();
        edit("phoneUrl1")->setText("pool.example.com:3333");
        edit("phoneWorker1")->setText("farm");
        // Invalid, but with the box off it does not block copying. Ticking the box makes it count
        // without any further typing.
        edit("phoneUrl2")->setText("bad");
        QVERIFY(copyButton()->isEnabled());
        page->findChild<QCheckBox *>("phoneBackups")->setChecked(true);
        QCOMPARE(feedback()->text(), QString("Pool 2 needs a host and port (1–65535), without credentials."));
        QVERIFY(!copyButton()->isEnabled());
        // Clear has to reset the box as well as the text to bring the page back to its opening
        // prompt.
        page->findChild<QPushButton *>("phoneClear")->click();
        QVERIFY(edit("phoneUrl2")->text().isEmpty());
        QVERIFY(!page->findChild<QCheckBox *>("phoneBackups")->isChecked());
        QCOMPARE(feedback()->text(), QString("Enter the main pool address and worker."));
    }

    void copyFails_data()
    {
        QTest::addColumn<bool>("withSink");
        QTest::newRow("sink refuses") << true;
        QTest::newRow("no sink") << false;
    }

    void copyFails()
    {
        QFETCH(bool, withSink);
        // Has an effect only with a sink; without one, the page itself must treat the copy as
        // failed and show the same advice.
        sinkAnswer = false;
        build(false, withSink);
        edit("phoneUrl1")->setText("pool.example.com:3333");
        edit("phoneWorker1")->setText("farm");
        copyButton()->click();
        QCOMPARE(feedback()->text(), QString("Select and copy the text manually."));
        QCOMPARE(copied.size(), withSink ? 1 : 0);
    }

    void cleanupTestCase() { host.reset(); }
};

QUILBEX_WIDGET_TEST_MAIN(TestPhonePool)

#include "test_phonepool.moc"
