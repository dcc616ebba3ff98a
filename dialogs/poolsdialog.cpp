// The pool settings of the selected miners: every miner's three slots read, one dialog that
// changes the ticked slots of all of them (the worker may name each miner by its address),
// a review and a confirmation, the write miner by miner, each miner's result and a rescan.
#include "window.h"

#include "devicecheck.h"
#include "poolguide.h"
#include "pools.h"
#include "visuals.h"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

namespace {

using Slots = QVector<Pools::Entry>;

constexpr int slotCount = 3;

// One row of the dialog as the user left it: the tick and the three fields as typed.
struct SlotRequest {
    bool ticked = false;
    QString url;
    QString worker;
    QString password;
};
using Requests = std::array<SlotRequest, slotCount>;

// The outcome of a review: every miner's three slots as they would be written, a line per
// slot that changes, or the address of the first miner a changed slot would be unusable for.
struct Plan {
    QVector<Slots> planned;
    QStringList lines;
    QString refused;
};

// The worker for the miner at ip: every "{ip}" becomes the address, then every "{last}" its
// last number (case-sensitive, so "{IP}" stays as typed).
QString workerFor(QString worker, const QString &ip)
{
    worker.replace(QLatin1String("{ip}"), ip);
    return worker.replace(QLatin1String("{last}"), ip.section(QLatin1Char('.'), 3));
}

bool sameEntry(const Pools::Entry &a, const Pools::Entry &b)
{
    return a.url == b.url && a.worker == b.worker && a.password == b.password;
}

// The ticked requests laid over each miner's current slots. Host and worker are trimmed,
// the pool password is taken as typed; an empty field keeps the miner's own value. Only a
// slot that changes is checked for credentials in its address and for an empty address or
// worker. The password never appears in a line, only that it changes.
Plan review(const QVector<Device> &devices, const QVector<Pools::Snapshot> &current, const Requests &requests,
            const QString &newPassword)
{
    Plan plan;
    for (int i = 0; i < devices.size(); ++i) {
        const QString &ip = devices.at(i).ip;
        Slots next = current.at(i).entries;
        for (int k = 0; k < slotCount; ++k) {
            const SlotRequest &request = requests.at(k);
            if (!request.ticked)
                continue;
            const Pools::Entry &was = current.at(i).entries.at(k);
            Pools::Entry &entry = next[k];
            if (const QString url = request.url.trimmed(); !url.isEmpty())
                entry.url = url;
            if (const QString worker = request.worker.trimmed(); !worker.isEmpty())
                entry.worker = workerFor(worker, ip);
            if (!request.password.isEmpty())
                entry.password = request.password;
            if (sameEntry(entry, was))
                continue;
            if (entry.url.contains(QLatin1Char('@')) || entry.url.isEmpty() || entry.worker.isEmpty()) {
                plan.refused = ip;
                return plan;
            }
            const QString gap = QStringLiteral("    ");
            plan.lines << ip + gap + QStringLiteral("·") + gap + QString::number(k + 1) + gap + entry.url + gap
                              + entry.worker + (entry.password != was.password ? newPassword : QString());
        }
        plan.planned << next;
    }
    return plan;
}

// The pools dialog over the window: three rows of a tick and host, worker and password
// fields; "Review changes" accepts it only after the review passed and the user confirmed.
class PoolsDialog : public QDialog {
public:
    PoolsDialog(Window *owner, const QVector<Device> &selection, const QVector<Pools::Snapshot> &read)
        : QDialog(owner)
        , window(owner)
        , devices(selection)
        , current(read)
    {
        const bool single = devices.size() == 1;
        setObjectName(QStringLiteral("poolsDialog"));
        setMinimumWidth(700);
        setWindowTitle(pick("Pool settings", "Настройка пулов"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 20, 24, 20);
        layout->setSpacing(14);

        QHBoxLayout *header = UiKit::row(10);
        header->addWidget(UiKit::label(single ? devices.first().ip
                                              : pick("Selected ASICs  •  %1", "Выбрано ASIC  •  %1").arg(devices.size()),
                                       QStringLiteral("heading")));
        header->addStretch();
        header->addWidget(PhonePool::guide(window->russian, this));
        layout->addLayout(header);

        layout->addWidget(wrapped(pick("Tick the pools to change. Empty fields keep each ASIC’s current value. Use {ip} "
                                       "or {last} in the worker for the full IP or its last number.",
                                       "Отметьте пулы для изменения. Пустое поле сохраняет текущее значение каждого "
                                       "ASIC. В воркере можно указать {ip} или {last} для последнего числа IP."),
                                  QStringLiteral("text")));

        auto *grid = new QGridLayout;
        grid->setSpacing(10);
        grid->addWidget(UiKit::label(pick("Host and port", "Адрес и порт"), QStringLiteral("field")), 0, 1);
        grid->addWidget(UiKit::label(pick("Worker", "Воркер"), QStringLiteral("field")), 0, 2);
        grid->addWidget(UiKit::label(pick("Pool password", "Пароль пула"), QStringLiteral("field")), 0, 3);
        for (int k = 0; k < slotCount; ++k) {
            Row &row = rows[k];
            const QString n = QString::number(k + 1);
            row.tick = new QCheckBox(pick("Pool %1", "Пул %1").arg(k + 1));
            row.tick->setObjectName(QStringLiteral("poolTick") + n);
            row.url = field(QStringLiteral("poolUrl") + n, QStringLiteral("pool.example.net:443"));
            row.worker = field(QStringLiteral("poolWorker") + n, QStringLiteral("user.{last}"));
            row.password = field(QStringLiteral("poolPassword") + n, pick("Keep current", "Сохранить"));
            row.password->setEchoMode(QLineEdit::Password);
            row.password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
            if (single) {
                row.url->setText(current.first().entries.at(k).url);
                row.worker->setText(current.first().entries.at(k).worker);
            }
            connect(row.tick, &QCheckBox::toggled, this, [row](bool on) {
                row.url->setEnabled(on);
                row.worker->setEnabled(on);
                row.password->setEnabled(on);
            });
            grid->addWidget(row.tick, k + 1, 0);
            grid->addWidget(row.url, k + 1, 1);
            grid->addWidget(row.worker, k + 1, 2);
            grid->addWidget(row.password, k + 1, 3);
        }
        grid->setColumnStretch(1, 5);
        grid->setColumnStretch(2, 4);
        grid->setColumnStretch(3, 3);
        layout->addLayout(grid);

        layout->addWidget(wrapped(pick("Mining may briefly pause. The batch will stop on the first failure.",
                                       "Применение может ненадолго прервать добычу. При первой ошибке оставшиеся ASIC "
                                       "будут пропущены."),
                                  QStringLiteral("notice")));

        QHBoxLayout *buttons = UiKit::row(10);
        buttons->addStretch();
        QPushButton *cancel = UiKit::button(pick("Cancel", "Отмена"), QString(), QString());
        QPushButton *check = UiKit::button(pick("Review changes", "Проверить изменения"), QString(), QStringLiteral("primary"));
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(check, &QPushButton::clicked, this, &PoolsDialog::reviewChanges);
        buttons->addWidget(cancel);
        buttons->addWidget(check);
        layout->addLayout(buttons);
    }

    // The slots of the last review the user confirmed, one list of three per miner.
    QVector<Slots> planned;

private:
    struct Row {
        QCheckBox *tick = nullptr;
        QLineEdit *url = nullptr;
        QLineEdit *worker = nullptr;
        QLineEdit *password = nullptr;
    };

    static QLineEdit *field(const QString &name, const QString &placeholder)
    {
        auto *edit = new QLineEdit;
        edit->setObjectName(name);
        edit->setPlaceholderText(placeholder);
        edit->setEnabled(false);
        return edit;
    }

    static QLabel *wrapped(const QString &text, const QString &role)
    {
        QLabel *label = UiKit::label(text, role);
        label->setWordWrap(true);
        return label;
    }

    QString pick(const char *en, const char *ru) const { return QString::fromUtf8(window->russian ? ru : en); }

    void reviewChanges()
    {
        planned.clear();
        Requests requests;
        for (int k = 0; k < slotCount; ++k)
            requests[k] = {rows[k].tick->isChecked(), rows[k].url->text(), rows[k].worker->text(), rows[k].password->text()};
        const Plan plan = review(devices, current, requests, pick("  •  new password", "  •  новый пароль"));
        if (!plan.refused.isEmpty()) {
            window->tell(plan.refused + QLatin1Char('\n')
                             + pick("Enter a pool address without credentials and a worker.",
                                    "Заполните адрес пула без логина и укажите воркер."),
                         true);
            return;
        }
        if (plan.lines.isEmpty()) {
            window->tell(pick("No changes.", "Изменений нет."), true);
            return;
        }
        if (!window->confirm(pick("Apply these settings?", "Применить эти настройки?"), plan.lines.join(QLatin1Char('\n'))))
            return;
        planned = plan.planned;
        accept();
    }

    Window *window;
    const QVector<Device> devices;
    const QVector<Pools::Snapshot> current;
    std::array<Row, slotCount> rows;
};

} // namespace

void Window::pools(QVector<Device> selection)
{
    if (!allowed(selection, false))
        return;
    QVector<Pools::Target> logins;
    for (const Device &device : selection)
        logins << target(device);
    run(
        pick("Reading pool settings…", "Считываем конфигурации пулов…"),
        [selection, logins] {
            QVector<Pools::Snapshot> read;
            for (int i = 0; i < selection.size(); ++i) {
                Pools::Snapshot snapshot;
                snapshot.error = Pools::changed;
                if (Dialogs::sameDevice(selection.at(i)))
                    snapshot = Pools::read(logins.at(i));
                // A pool address with credentials in it is not one this dialog edits.
                for (const Pools::Entry &entry : std::as_const(snapshot.entries))
                    if (entry.url.contains(QLatin1Char('@')))
                        snapshot.error = Pools::unsupported;
                read << snapshot;
                if (snapshot.error != Pools::confirmed || snapshot.entries.size() != slotCount)
                    break;
            }
            return read;
        },
        [this, selection, logins](const QVector<Pools::Snapshot> &read) {
            for (int i = 0; i < read.size(); ++i) {
                const Pools::Snapshot &snapshot = read.at(i);
                if (snapshot.error != Pools::confirmed || snapshot.entries.size() != slotCount) {
                    tell(selection.at(i).ip + QLatin1Char('\n')
                             + poolError(snapshot.error != Pools::confirmed ? snapshot.error : Pools::unsupported),
                         true);
                    return;
                }
            }
            PoolsDialog dialog(this, selection, read);
            if (dialog.exec() != QDialog::Accepted)
                return;
            const QVector<Slots> planned = dialog.planned;
            run(
                pick("Saving and checking pools…", "Сохраняем и проверяем пулы…"),
                [selection, logins, read, planned] {
                    return Dialogs::writeEach(selection, [&](int i) {
                        return Pools::apply(logins.at(i), read.at(i).entries, planned.at(i));
                    });
                },
                [this, selection](const QVector<Pools::Error> &codes) {
                    Dialogs::reportBatch(
                        *this, selection, codes,
                        {QStringLiteral("    "), [this](Pools::Error code) { return poolError(code); },
                         pick("Skipped", "Пропущено"), QStringLiteral("   Пулы подтверждены"),
                         QStringLiteral("   Pool settings confirmed"), QStringLiteral("   Пулы не подтверждены"),
                         QStringLiteral("   Pool settings not confirmed"),
                         pick("This verifies saved settings. Check pool connectivity after startup.",
                              "Проверка касается сохранённых настроек. Подключение к пулу проверьте после запуска.")});
                    scanStart(QStringList());
                });
        });
}
