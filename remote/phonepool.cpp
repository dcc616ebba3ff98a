/*
 * Builds a page that turns a form, with an optional miner address and up to three pools, into
 * step-by-step text for the miner's owner. Each edit of a field rebuilds the whole message: the
 * preview is emptied and the copy button disabled first, and both come back only when every entry
 * passes its check. The widgets and handlers share one Page, kept alive by the signal connections
 * that capture it. The finished text leaves through a sink, which for create() is the system
 * clipboard.
 */
#include "phonepool.h"

#include "poolguide.h"
#include "visuals.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>

#include <memory>

namespace PhonePool {

namespace {

const QString errorColour = QStringLiteral("color:#9a380a");
const QString neutralColour = QStringLiteral("color:#475979");

// The private ranges a miner on the owner's modem may have.
bool privateAddress(const QHostAddress &address)
{
    return address.isInSubnet(QHostAddress(QStringLiteral("10.0.0.0")), 8)
           || address.isInSubnet(QHostAddress(QStringLiteral("172.16.0.0")), 12)
           || address.isInSubnet(QHostAddress(QStringLiteral("192.168.0.0")), 16);
}

// Accepts only an IPv4 address written exactly as QHostAddress prints it, so any other spelling
// that still parses is refused, as is a public address.
bool minerAddress(const QString &text)
{
    const QHostAddress address(text);
    return address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() == text && privateAddress(address);
}

QLineEdit *edit(const QString &placeholder, const QString &accessible)
{
    auto *e = new QLineEdit;
    // An explicit minimum replaces the line edit's wider size hint, so the field can shrink with
    // its column; 0 would count as not set.
    e->setMinimumWidth(1);
    e->setInputMethodHints(Qt::ImhNoPredictiveText);
    e->setPlaceholderText(placeholder);
    e->setAccessibleName(accessible);
    return e;
}

// The widgets of one page, shared by its handlers.
struct Page {
    bool russian = true;
    // Receives the finished text and returns whether it was handed over; it may be unset, and
    // copyText() then asks for a copy by hand.
    detail::Sink sink;
    QLineEdit *ip = nullptr;
    // Index 0 is the main pool; 1 and 2 are the backups inside backupFrame.
    QLineEdit *urls[3] = {};
    QLineEdit *workers[3] = {};
    QCheckBox *backups = nullptr;
    QFrame *backupFrame = nullptr;
    QScrollArea *scroll = nullptr;
    QPlainTextEdit *preview = nullptr;
    QLabel *feedback = nullptr;
    // Enabled only while the preview holds a complete message.
    QPushButton *copy = nullptr;

    QString pick(const char *en, const char *ru) const { return russian ? QString::fromUtf8(ru) : QString::fromUtf8(en); }

    void say(const QString &text, bool error)
    {
        feedback->setStyleSheet(error ? errorColour : neutralColour);
        feedback->setText(text);
    }

    // Checks the fields in order and stops at the first problem, which it reports in the feedback
    // line. It keeps no state between calls, so it may run at any time once all the widgets exist.
    void rebuild()
    {
        // Done before any check, so that no early return leaves an outdated message on show or
        // ready to copy.
        copy->setEnabled(false);
        preview->clear();
        const QString address = ip->text();
        if (!address.isEmpty() && !minerAddress(address)) {
            say(pick("Enter the miner’s private IPv4 address or leave it blank.",
                     "Укажите локальный IPv4 майнера или оставьте поле пустым."),
                true);
            return;
        }
        QStringList entries;
        // With the box unticked, text left in the hidden backup fields is neither checked nor
        // included.
        const int pools = backups->isChecked() ? 3 : 1;
        for (int n = 0; n < pools; ++n) {
            const QString name = pick("Pool %1", "Пул %1").arg(n + 1);
            const QString url = urls[n]->text();
            const QString worker = workers[n]->text();
            // An empty main pool is a plain prompt, not an error, as the form starts that way. An
            // empty backup is skipped and the numbers stay: with pool 2 blank and pool 3 filled,
            // the message lists Pool 1 and Pool 3. A pool with just one field filled goes on to
            // the checks below and fails there.
            if (url.isEmpty() && worker.isEmpty()) {
                if (n == 0) {
                    say(pick("Enter the main pool address and worker.", "Укажите адрес и воркер основного пула."), false);
                    return;
                }
                continue;
            }
            if (!detail::endpoint(url)) {
                say(name
                        + pick(" needs a host and port (1–65535), without credentials.",
                               " — нужен адрес с портом от 1 до 65535 без логина и пароля."),
                    true);
                return;
            }
            if (!detail::validWorker(worker)) {
                say(name
                        + pick(" needs a worker. Use letters, digits, dots, hyphens and underscores.",
                               " — введите воркер. Допустимы латиница, цифры, точка, дефис и знак _."),
                    true);
                return;
            }
            entries << name + QStringLiteral("\nURL    ") + url + QStringLiteral("\nWorker    ") + worker;
        }
        QString first = pick("1. Connect your iPhone to the modem’s Wi-Fi. ", "1. Подключите iPhone к Wi-Fi модема. ");
        if (!address.isEmpty())
            first += pick("Verify the miner IP and open this address in Safari\nhttp://%1/",
                          "Сверьте IP майнера и откройте в Safari\nhttp://%1/")
                         .arg(address);
        else
            first += pick("Go to Settings → Wi-Fi → ⓘ beside your network. Open the Router address in Safari. Find the "
                          "S19 IP in the client list and open that IP in Safari.",
                          "Откройте «Настройки» → Wi-Fi → ⓘ рядом с сетью. Введите в Safari адрес из строки "
                          "«Маршрутизатор». В списке клиентов найдите IP майнера S19 и откройте его в Safari.");
        const QString second = pick(
            "2. Sign in to your S19. Keep passwords private. Save a copy of the old settings. In Miner Settings or Miner "
            "Configuration, change only the pools listed below.",
            "2. Войдите в свой S19. Никому не сообщайте пароли. Сохраните прежние настройки. В Miner Settings или "
            "Miner Configuration измените только указанные пулы.");
        const QString third = pick(
            "3. Enter the pool password separately if needed. Verify addresses and workers, then tap Save. Check the "
            "connection and hashrate at the pool.",
            "3. Если нужен пароль пула, введите его отдельно. Сверьте адреса и воркеры, нажмите Save. Проверьте "
            "подключение и хешрейт на пуле.");
        const QString blank = QStringLiteral("\n\n");
        // Pool entries are set apart by blank lines and stand between the sign-in step and the
        // saving step, since step 2 refers to the pools listed below it.
        preview->setPlainText(first + QLatin1Char('\n') + second + blank + entries.join(blank) + blank + third);
        say(pick("Review the message before copying.", "Проверьте текст перед копированием."), false);
        // Reached only when every check has passed.
        copy->setEnabled(true);
    }

    // Runs on the checkbox's signal. The message is rebuilt in both directions, since the set of
    // pools it covers has changed.
    void toggleBackups(bool on)
    {
        backupFrame->setVisible(on);
        rebuild();
        if (!on) {
            scroll->verticalScrollBar()->setValue(0);
            return;
        }
        urls[1]->setFocus();
        // The frame just shown gets its final geometry only when its layout is done, so scrolling
        // waits for the event loop. With scroll as the context the call is dropped if the scroll
        // area is gone, and the box is checked again because it may have been unticked meanwhile.
        QTimer::singleShot(0, scroll, [this] {
            if (backups->isChecked())
                scroll->ensureWidgetVisible(workers[1], 0, 14);
        });
    }

    // Each field that changes fires its own rebuild, which may briefly report a half-emptied pool.
    // Unticking the box hides the backups through toggleBackups(). The last rebuild sees every
    // field empty and leaves the prompt for the main pool.
    void clear()
    {
        ip->clear();
        for (int n = 0; n < 3; ++n) {
            urls[n]->clear();
            workers[n]->clear();
        }
        backups->setChecked(false);
        urls[0]->setFocus();
        rebuild();
    }

    void copyText()
    {
        const QString text = preview->toPlainText();
        if (text.isEmpty() || !copy->isEnabled())
            return;
        // An unset sink counts as a failed copy. Only the text of the feedback changes: its colour
        // is already the neutral one, set by the rebuild that enabled the button.
        const bool copied = sink && sink(text);
        feedback->setText(copied ? pick("Copied. Send it to the owner.", "Скопировано. Отправьте владельцу.")
                                 : pick("Select and copy the text manually.", "Выделите и скопируйте текст вручную."));
    }
};

// setText() returns nothing, so success is judged by whether the application owns the clipboard
// afterwards.
bool clipboardSink(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text, QClipboard::Clipboard);
    return clipboard->ownsClipboard();
}

} // namespace

QWidget *create(bool russian, QWidget *parent)
{
    return detail::createWithSink(russian, parent, clipboardSink);
}

namespace detail {

// Accepts a host and port with an optional stratum scheme and a closing slash. The host must be a
// plainly written IPv4 address or a DNS name with at least two labels. Credentials cannot match,
// as the pattern has no place for an @ sign.
bool endpoint(const QString &address)
{
    // \A and \z are used because $ would also match before a final line break. The port has one to
    // five digits with no leading zero, so 0 is already out here.
    static const QRegularExpression pattern(
        QStringLiteral("\\A(?:stratum(?:\\+(?:tcp|ssl|tls)|2\\+(?:tcp|ssl))?://)?([a-z0-9.-]{1,253}):([1-9][0-9]{0,4})/?\\z"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dnsLabel(QStringLiteral("\\A[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\z"));
    static const QRegularExpression suffix(QStringLiteral("\\A[A-Za-z][A-Za-z0-9-]+\\z"));
    const QRegularExpressionMatch m = pattern.match(address);
    // Five digits still allow 70000, hence the range check. The two encodings differ for any
    // character beyond ASCII; this stops letters such as the Kelvin sign, which matches k when
    // case is ignored.
    if (!m.hasMatch() || m.captured(2).toUInt() > 65535 || address.toUtf8() != address.toLatin1())
        return false;
    const QString host = m.captured(1);
    const QHostAddress ip(host);
    if (ip.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 first = ip.toIPv4Address() >> 24;
        return ip.toString() == host && !ip.isLoopback() && first >= 1 && first <= 223;
    }
    const QStringList labels = host.split(QLatin1Char('.'));
    if (labels.size() < 2 || !suffix.match(labels.constLast()).hasMatch())
        return false;
    for (const QString &label : labels) {
        // Covers the last label too: at most 63 characters, with no hyphen at either end. An empty
        // label, as in pool..example.com, fails because one character is required.
        if (!dnsLabel.match(label).hasMatch())
            return false;
    }
    return true;
}

// One to 256 characters beginning with a letter or digit: farm.s19 passes, .s19 and an empty text
// do not. Spaces and line breaks are refused, so a worker stays on its own line in the message.
bool validWorker(const QString &worker)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9._-]{0,255}\\z"));
    return pattern.match(worker).hasMatch();
}

// Builds the widgets, then connects them, then runs the first rebuild. The handlers use the Page's
// pointers without null checks, so every one must be set before a signal can reach them.
QWidget *createWithSink(bool russian, QWidget *parent, Sink sink)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("phonePoolPage"));
    // Page does not own its widgets; they belong to the widget tree. The lambdas connected below
    // hold copies of this pointer, so the Page outlives this function and goes with the last
    // connection.
    auto page = std::make_shared<Page>();
    Page &p = *page;
    p.russian = russian;
    p.sink = std::move(sink);

    QVBoxLayout *layout = UiKit::stack(8);
    layout->setContentsMargins(6, 9, 6, 5);
    widget->setLayout(layout);
    QLabel *intro = UiKit::label(p.pick("The S19 owner applies settings on their phone. QuilBex only prepares a message for "
                                        "you to share.",
                                        "Владелец S19 применяет настройки с телефона. QuilBex только готовит текст для "
                                        "отправки."),
                                 QStringLiteral("text"));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    QHBoxLayout *columns = UiKit::row(14);
    layout->addLayout(columns, 1);
    p.scroll = new QScrollArea;
    // The form follows the width of the viewport, which matters because the horizontal scroll bar
    // is off and anything wider would be cut.
    p.scroll->setWidgetResizable(true);
    p.scroll->setFrameShape(QFrame::NoFrame);
    p.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    p.scroll->setStyleSheet(QStringLiteral("QScrollArea,QScrollArea > QWidget > QWidget{background:white;}"));
    auto *form = new QWidget;
    QVBoxLayout *fields = UiKit::stack(6);
    fields->setContentsMargins(1, 0, 6, 3);
    form->setLayout(fields);
    fields->addWidget(PhonePool::guide(russian, form), 0, Qt::AlignLeft);
    const QString ipLabel = p.pick("Miner IP, if known", "IP майнера, если известен");
    fields->addWidget(UiKit::label(ipLabel, QStringLiteral("field")));
    p.ip = edit(QStringLiteral("192.168.1.50"), ipLabel);
    p.ip->setObjectName(QStringLiteral("phoneIp"));
    fields->addWidget(p.ip);

    // Takes a pool number from 0, while labels and object names count from 1: pool(0, ...) makes
    // phoneUrl1 and phoneWorker1. It also fills the Page's arrays, so it has to run for all three
    // pools, even though two start hidden.
    const auto pool = [&](int n, QVBoxLayout *into) {
        const QString label = p.pick("Pool ", "Пул ") + QString::number(n + 1);
        into->addWidget(UiKit::label(label, QStringLiteral("field")));
        p.urls[n] = edit(QStringLiteral("stratum+tcp://pool.example.com:3333"), label + QStringLiteral(" URL"));
        p.urls[n]->setObjectName(QStringLiteral("phoneUrl") + QString::number(n + 1));
        p.workers[n] = edit(p.pick("Worker, e.g. farm.s19", "Воркер, например farm.s19"), label + QStringLiteral(" Worker"));
        p.workers[n]->setObjectName(QStringLiteral("phoneWorker") + QString::number(n + 1));
        into->addWidget(p.urls[n]);
        into->addWidget(p.workers[n]);
    };
    pool(0, fields);
    p.backups = new QCheckBox(p.pick("Backup pools 2 and 3", "Резервные пулы 2 и 3"));
    p.backups->setObjectName(QStringLiteral("phoneBackups"));
    fields->addWidget(p.backups);
    QVBoxLayout *backupFields = UiKit::stack(6);
    pool(1, backupFields);
    pool(2, backupFields);
    p.backupFrame = UiKit::box(backupFields, QString());
    // Matches the unticked box; from here on toggleBackups() keeps the two in step.
    p.backupFrame->hide();
    fields->addWidget(p.backupFrame);
    QLabel *note = UiKit::label(p.pick("Leave passwords out of the message.", "Пароли в памятку не включайте."),
                                QStringLiteral("muted"));
    note->setWordWrap(true);
    fields->addWidget(note);
    fields->addStretch();
    p.scroll->setWidget(form);
    columns->addWidget(p.scroll, 9);

    QVBoxLayout *right = UiKit::stack(6);
    const QString previewLabel = p.pick("Message for the owner", "Текст для владельца");
    right->addWidget(UiKit::label(previewLabel, QStringLiteral("field")));
    p.preview = new QPlainTextEdit;
    p.preview->setObjectName(QStringLiteral("phonePreview"));
    p.preview->setReadOnly(true);
    p.preview->setUndoRedoEnabled(false);
    p.preview->setAccessibleName(previewLabel);
    p.preview->setStyleSheet(
        QStringLiteral("QPlainTextEdit {background:#f5f8ff;color:#203455;border:1px solid #d6e1f7;font-size:13px;}"));
    p.preview->setPlaceholderText(p.pick("Enter the pool address and worker to preview the phone instructions.",
                                         "Введите адрес пула и воркер. Здесь появится памятка с шагами для телефона."));
    right->addWidget(p.preview, 1);
    // Against the form's 9, the preview's stretch of 11 gives it about 55% of the spare width.
    columns->addLayout(right, 11);

    QHBoxLayout *bottom = UiKit::row(9);
    p.feedback = UiKit::label(QString(), QStringLiteral("muted"));
    p.feedback->setWordWrap(true);
    p.feedback->setProperty("phoneFeedback", true);
    bottom->addWidget(p.feedback, 1);
    QPushButton *clear = UiKit::button(p.pick("Clear", "Очистить"), QString(), QString());
    clear->setObjectName(QStringLiteral("phoneClear"));
    bottom->addWidget(clear);
    p.copy = UiKit::button(p.pick("Copy instructions", "Скопировать памятку"), QString(), QStringLiteral("primary"));
    p.copy->setProperty("phoneCopy", true);
    bottom->addWidget(p.copy);
    layout->addLayout(bottom);

    // A new input must be added here as well, or editing it would leave the old message in place
    // and ready to copy.
    QLineEdit *edits[] = {p.ip, p.urls[0], p.workers[0], p.urls[1], p.workers[1], p.urls[2], p.workers[2]};
    for (QLineEdit *e : edits)
        QObject::connect(e, &QLineEdit::textChanged, widget, [page] { page->rebuild(); });
    QObject::connect(p.backups, &QCheckBox::toggled, widget, [page](bool on) { page->toggleBackups(on); });
    QObject::connect(clear, &QPushButton::clicked, widget, [page] { page->clear(); });
    QObject::connect(p.copy, &QPushButton::clicked, widget, [page] { page->copyText(); });
    // No signal has fired yet, so this call sets the starting state: copy button disabled and the
    // prompt for the main pool shown.
    p.rebuild();
    return widget;
}

} // namespace detail

} // namespace PhonePool
