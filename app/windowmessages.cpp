// The window's messages, confirmations and activity log.
#include "window.h"

#include "visuals.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Long texts (many devices, diagnostics) read better in a scrolling box than in a message box.
bool needsDialog(const QString &text, int characters, int lineBreaks)
{
    // Either limit is enough, and both are exclusive: with limits 550 and 10, a text of 550
    // characters and 10 line breaks still fits the message box. Only real newlines count, not
    // lines wrapped on screen.
    return text.size() > characters || text.count(QLatin1Char('\n')) > lineBreaks;
}

// The box is created without a parent. The caller must add it to a dialog's layout, which makes
// the dialog its owner and deletes it along with the dialog.
QPlainTextEdit *readOnlyText(const QString &text)
{
    auto *box = new QPlainTextEdit;
    box->setReadOnly(true);
    box->setPlainText(text);
    return box;
}

} // namespace

// Blocks in a nested event loop until the user closes the window. The error flag only picks the
// icon of the short form.
void Window::tell(QString text, bool error, QWidget *owner)
{
    if (!owner)
        owner = this;
    if (needsDialog(text, 550, 10)) {
        QDialog dialog(owner);
        dialog.resize(660, 470);
        dialog.setWindowTitle(QStringLiteral("QuilBex"));
        auto *layout = new QVBoxLayout(&dialog);
        layout->addWidget(readOnlyText(text));
        QPushButton *close = UiKit::button(pick("Close", "Закрыть"), QString(), QStringLiteral("primary"));
        connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
        layout->addWidget(close, 0, Qt::AlignRight);
        dialog.exec();
        return;
    }
    QMessageBox box(error ? QMessageBox::Warning : QMessageBox::Information, QStringLiteral("QuilBex"), text,
                    QMessageBox::Ok, owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // Without this Qt guesses the format, and a text that looks like HTML would be rendered
    // instead of shown literally.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Returns true only when Confirm was pressed; Cancel, Escape and closing the window all give
// false.
bool Window::confirm(const QString &title, const QString &text, QWidget *owner)
{
    if (!owner)
        owner = this;
    if (needsDialog(text, 420, 8)) {
        QDialog dialog(owner);
        dialog.resize(660, 470);
        dialog.setWindowTitle(title);
        auto *layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->addWidget(UiKit::label(title, QStringLiteral("heading")));
        layout->addWidget(readOnlyText(text));
        QHBoxLayout *buttons = UiKit::row(10);
        buttons->addStretch();
        QPushButton *cancel = UiKit::button(pick("Cancel", "Отмена"), QString(), QString());
        QPushButton *ok = UiKit::button(pick("Confirm", "Подтвердить"), QString(), QStringLiteral("primary"));
        connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
        connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
        buttons->addWidget(cancel);
        buttons->addWidget(ok);
        layout->addLayout(buttons);
        return dialog.exec() == QDialog::Accepted;
    }
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, owner);
    box.setTextFormat(Qt::PlainText);
    QPushButton *cancel = box.addButton(pick("Cancel", "Отмена"), QMessageBox::RejectRole);
    QPushButton *ok = box.addButton(pick("Confirm", "Подтвердить"), QMessageBox::AcceptRole);
    // Enter pressed without looking must not confirm, so Cancel has the default.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // With buttons added by hand the result of exec() is not a standard button code, so the
    // clicked button itself is compared.
    return box.clickedButton() == ok;
}

// Each entry is stored in both languages, so history() can show the complete list in whichever one
// is current.
void Window::log(QString ru, QString en, bool writeOut)
{
    // Taken once, so both lists carry the same time.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM  HH:mm:ss    "));
    const std::pair<QString, const QString *> lists[] = {{QStringLiteral("events/ru"), &ru},
                                                         {QStringLiteral("events/en"), &en}};
    for (const auto &[key, entry] : lists) {
        QStringList entries = settings.value(key).toStringList();
        entries.prepend(stamp + *entry);
        // The newest entry is first, so the cut drops the oldest: 150 stored plus one new makes
        // 151, and the last falls off.
        settings.setValue(key, QStringList(entries.mid(0, 150)));
    }
    // Without the sync QSettings still holds the entry and writes it out later by itself.
    if (writeOut)
        settings.sync();
}

void Window::history()
{
    QDialog dialog(this);
    dialog.setWindowTitle(pick("Recent activity", "Последние операции"));
    dialog.resize(660, 420);
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(20, 20, 20, 20);
    QPlainTextEdit *entries = readOnlyText(
        settings.value(russian ? QStringLiteral("events/ru") : QStringLiteral("events/en")).toStringList().join(
            QLatin1Char('\n')));
    // An empty list joins to an empty text, which is when the placeholder shows.
    entries->setPlaceholderText(pick("No activity yet", "Операций пока нет"));
    layout->addWidget(entries);
    layout->addWidget(UiKit::label(pick("Last 150 entries on this computer", "Последние 150 записей на этом компьютере"),
                                   QStringLiteral("muted")));
    dialog.exec();
}
