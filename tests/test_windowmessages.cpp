/*
 * Checks what the window tells and asks the user, and what it records in its activity log. A modal
 * message blocks its caller, so each test that opens one first registers a handler with
 * whenModal() and then calls tell(), confirm() or history(). The handler runs while the message is
 * open, copies what it shows and closes or answers it; only then does the call return and the test
 * compare. The log tests read their entries back from the stored settings.
 */
#include "testkit.h"
#include "window.h"
#include "windowtestkit.h"

#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// What a message service showed.
struct Shown {
    bool dialog = false; // the scrolling dialog rather than a message box
    // Filled in only for the scrolling dialog; a message box leaves it invalid.
    QSize size;
    QString title;
    QString text;
    // True when markup is not interpreted: a message box must use the plain text format, while the
    // dialog must hold a read-only plain text field.
    bool plain = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Copies everything by value, because the message no longer exists when the test compares.
// Whatever is not a QMessageBox counts as the scrolling dialog; if that has no text field, text
// stays empty and the comparison fails instead of crashing.
Shown inspect(QWidget *modal)
{
    Shown shown;
    shown.title = modal->windowTitle();
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        shown.text = box->text();
        shown.plain = box->textFormat() == Qt::PlainText;
        shown.icon = box->icon();
    } else {
        shown.dialog = true;
        shown.size = modal->size();
        if (auto *edit = modal->findChild<QPlainTextEdit *>()) {
            shown.text = edit->toPlainText();
            shown.plain = edit->isReadOnly();
        }
    }
    return shown;
}

// A text of the given length holding the given number of line breaks.
QString textOf(int length, int lineBreaks)
{
    // Breaks replace characters rather than adding any, so the length stays exact. They go to
    // positions 1, 3, 5 and so on: 11 breaks end at position 21, which fits in 40 characters. The
    // length must be at least twice the number of breaks.
    QString text(length, QLatin1Char('x'));
    for (int i = 0; i < lineBreaks; ++i)
        text[1 + i * 2] = QLatin1Char('\n');
    return text;
}

} // namespace

// Every test starts with a newly opened window in Russian, the default, so those that look for
// English buttons call language(false) first.
class TestWindowMessages : public QObject, WindowFixture {
    Q_OBJECT

private slots:
    void init()
    {
        fresh();
        open();
    }

    void cleanup() { discard(); }

    // Which form each service takes, exactly at its limits.
    void messageForm_data()
    {
        QTest::addColumn<bool>("question");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("lineBreaks");
        QTest::addColumn<bool>("dialog");
        QTest::newRow("tell short") << false << 20 << 0 << false;
        QTest::newRow("tell 550 characters, 10 breaks") << false << 550 << 10 << false;
        QTest::newRow("tell 551 characters") << false << 551 << 0 << true;
        QTest::newRow("tell 11 breaks") << false << 40 << 11 << true;
        QTest::newRow("confirm short") << true << 20 << 0 << false;
        QTest::newRow("confirm 420 characters, 8 breaks") << true << 420 << 8 << false;
        QTest::newRow("confirm 421 characters") << true << 421 << 0 << true;
        QTest::newRow("confirm 9 breaks") << true << 40 << 9 << true;
    }

    void messageForm()
    {
        QFETCH(bool, question);
        QFETCH(int, length);
        QFETCH(int, lineBreaks);
        QFETCH(bool, dialog);
        Shown shown;
        // A question has to be answered with its button, since closing it counts as a refusal and
        // confirm() would return false.
        whenModal([&shown, question](QWidget *modal) {
            shown = inspect(modal);
            if (question)
                buttonWith(modal, QStringLiteral("Подтвердить"))->click();
            else
                modal->close();
        });
        const QString text = textOf(length, lineBreaks);
        if (question)
            QVERIFY(window->confirm(QStringLiteral("Пулы"), text));
        else
            window->tell(text, true);
        QCOMPARE(shown.dialog, dialog);
        QCOMPARE(shown.text, text);
        QCOMPARE(shown.title, question ? QStringLiteral("Пулы") : QStringLiteral("QuilBex"));
        // Only the dialog has a fixed size, and only a message box has an icon. The warning icon
        // comes from the true passed to tell(); tellIcons() covers false.
        if (dialog)
            QCOMPARE(shown.size, QSize(660, 470));
        else if (!question)
            QCOMPARE(shown.icon, QMessageBox::Warning);
    }

    void tellIcons()
    {
        Shown shown;
        whenModal([&shown](QWidget *modal) {
            shown = inspect(modal);
            modal->close();
        });
        window->tell(QStringLiteral("Done"), false);
        QCOMPARE(shown.icon, QMessageBox::Information);
    }

    void confirmAnswers_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("answer");
        // 30 characters stay in the message box and 500 go over the limit of 420, so every way to
        // answer is tried in both forms.
        for (int length : {30, 500}) {
            const QByteArray form = length > 420 ? "dialog" : "box";
            QTest::newRow(form + " confirm") << length << "Confirm" << true;
            QTest::newRow(form + " cancel") << length << "Cancel" << false;
            QTest::newRow(form + " escape") << length << "escape" << false;
            QTest::newRow(form + " title bar") << length << "close" << false;
        }
    }

    void confirmAnswers()
    {
        QFETCH(int, length);
        QFETCH(QString, how);
        QFETCH(bool, answer);
        window->language(false);
        whenModal([how](QWidget *modal) {
            if (how == QLatin1String("escape"))
                QTest::keyClick(modal, Qt::Key_Escape);
            else if (how == QLatin1String("close"))
                modal->close();
            else
                buttonWith(modal, how)->click();
        });
        // Only a click on Confirm may return true. Cancel, Escape and the title bar all have to
        // count as a refusal.
        QCOMPARE(window->confirm(QStringLiteral("Reboot"), textOf(length, 0)), answer);
    }

    // Enter presses the default button, so a question answered by a stray Enter must end in a
    // refusal.
    void confirmDefaultsToCancel()
    {
        window->language(false);
        QString defaultButton;
        whenModal([&defaultButton](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            // Stays empty if the message is no box or has no default button, so the comparison
            // fails cleanly instead of following a null pointer.
            defaultButton = box && box->defaultButton() ? box->defaultButton()->text() : QString();
            modal->close();
        });
        window->confirm(QStringLiteral("Reboot"), QStringLiteral("Reboot 3 miners?"));
        QCOMPARE(defaultButton, QStringLiteral("Cancel"));
    }

    void markupShownLiterally_data()
    {
        QTest::addColumn<int>("padding");
        QTest::newRow("message box") << 0;
        QTest::newRow("dialog") << 600;
    }

    void markupShownLiterally()
    {
        QFETCH(int, padding);
        // 600 spaces push the text over the limits of both tell() and confirm() without touching
        // the markup, so the same string is tried in both forms.
        const QString text = QStringLiteral("<b>Antminer S19</b> <a href=\"x\">pool</a>") + QString(padding, QLatin1Char(' '));
        for (bool question : {false, true}) {
            Shown shown;
            whenModal([&shown](QWidget *modal) {
                shown = inspect(modal);
                modal->close();
            });
            if (question)
                window->confirm(QStringLiteral("<i>t</i>"), text);
            else
                window->tell(text, false);
            QCOMPARE(shown.text, text);
            // Comparing the text is not enough: a message box returns its source string even when
            // it renders it as markup. The format has to be checked as well.
            QVERIFY(shown.plain);
        }
    }

    void logKeepsNewest150InBothLanguages()
    {
        // One entry more than is kept: the newest comes first, so the lists run from entry 151
        // down to entry 2, and entry 1 has been dropped.
        for (int i = 1; i <= 151; ++i)
            window->log(QStringLiteral("запись %1").arg(i), QStringLiteral("entry %1").arg(i));
        // Written through to the file.
        const QStringList ru = saved(QStringLiteral("events/ru")).toStringList();
        const QStringList en = saved(QStringLiteral("events/en")).toStringList();
        QCOMPARE(ru.size(), 150);
        QCOMPARE(en.size(), 150);
        // Captures the text after the time stamp. An entry of another form does not match and
        // gives an empty capture, which fails the comparisons below.
        static const QRegularExpression entry(QStringLiteral("^\\d\\d\\.\\d\\d  \\d\\d:\\d\\d:\\d\\d    (.*)$"));
        QCOMPARE(entry.match(en.first()).captured(1), QStringLiteral("entry 151"));
        QCOMPARE(entry.match(ru.first()).captured(1), QStringLiteral("запись 151"));
        QCOMPARE(entry.match(en.last()).captured(1), QStringLiteral("entry 2"));
        QCOMPARE(entry.match(ru.last()).captured(1), QStringLiteral("запись 2"));
        // The stamp takes 19 characters: 5 for the date, 2 spaces, 8 for the time and 4 spaces.
        // Both languages must carry the same stamp at each position, so the lists stay in step.
        for (int i = 0; i < 150; ++i)
            QCOMPARE(ru.at(i).left(19), en.at(i).left(19));
    }

    // Commas separate list entries in the settings file and quotes enclose them, so a text
    // containing both has to come back as one whole entry.
    void logKeepsCommasAndQuotes()
    {
        window->log(QStringLiteral("a, b; \"c\""), QStringLiteral("x,y"));
        QVERIFY(saved(QStringLiteral("events/ru")).toStringList().first().endsWith(QStringLiteral("a, b; \"c\"")));
        QVERIFY(saved(QStringLiteral("events/en")).toStringList().first().endsWith(QStringLiteral("x,y")));
    }

    void historyShowsInterfaceLanguage_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::newRow("ru") << true;
        QTest::newRow("en") << false;
    }

    void historyShowsInterfaceLanguage()
    {
        QFETCH(bool, russian);
        QString shown;
        QString placeholder;
        QString title;
        // Opens the history anew on each call and overwrites the three captured strings. Rejecting
        // the dialog is what lets history() return.
        const auto look = [&] {
            whenModal([&](QWidget *modal) {
                auto *edit = modal->findChild<QPlainTextEdit *>();
                shown = edit->toPlainText();
                placeholder = edit->placeholderText();
                title = modal->windowTitle();
                qobject_cast<QDialog *>(modal)->reject();
            });
            window->history();
        };
        window->language(russian);
        look();
        // The placeholder shows only in an empty field, so switching the language must not itself
        // add an entry to the log.
        QVERIFY(shown.isEmpty());
        QCOMPARE(placeholder, russian ? QStringLiteral("Операций пока нет") : QStringLiteral("No activity yet"));
        QCOMPARE(title, russian ? QStringLiteral("Последние операции") : QStringLiteral("Recent activity"));

        window->log(QStringLiteral("первая"), QStringLiteral("first"));
        window->log(QStringLiteral("вторая"), QStringLiteral("second"));
        look();
        const QStringList lines = shown.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).endsWith(russian ? QStringLiteral("вторая") : QStringLiteral("second")));
        QVERIFY(lines.at(1).endsWith(russian ? QStringLiteral("первая") : QStringLiteral("first")));
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestWindowMessages)
#include "test_windowmessages.moc"
