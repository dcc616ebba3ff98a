// The site's intake of the operator's commands: the checks in their fixed order, the command
// task on the worker pool and its answer.
#include "linkhub.h"

#include "core.h"
#include "linkdata.h"
#include "telemetry.h"
#include "window.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QLabel>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

using LinkData::clean;

namespace {

// Ids kept per channel for the duplicate check in command(). With 64 newer ones in front, the
// oldest drops off the end and would no longer be recognised as a repeat.
constexpr int handledKept = 64;
constexpr int answerLimit = 200;
// Milliseconds from the end of a command to the next farm read.
constexpr qint64 readAfterCommand = 6000;

QJsonObject outcome(const QString &id, bool ok, const QString &ru, const QString &en)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("ok"), ok}, {QStringLiteral("ru"), ru}, {QStringLiteral("en"), en}};
}

} // namespace

// Runs on the hub's thread up to the QtConcurrent call and there again in the finished handler;
// the lambda given to QtConcurrent::run is what a worker executes. One command at a time rests on
// commandRunning, set before the job starts and cleared in the handler.
void LinkHub::command(const Link &channel, const QJsonObject &request)
{
    const QString id = LinkData::idOf(request, "id");
    const QString ticket = LinkData::idOf(request, "ticket");
    // Dropped requests leave no trace, so the same request is considered again later.
    if (id.isEmpty() || ticket.isEmpty() || channel->handled.contains(id) || commandRunning)
        return;
    // Recorded before the checks, so a request that is then refused cannot be tried again under
    // the same id.
    channel->handled.prepend(id);
    channel->handled = channel->handled.mid(0, handledKept);
    // A ticket that is not in the table yields 0, which the expiry test below treats as long
    // expired.
    const qint64 expiry = channel->tickets.value(ticket, 0);
    const qint64 at = now();
    const auto refuse = [&channel, &id](const char *ru, const char *en) {
        channel->answer = outcome(id, false, QString::fromUtf8(ru), QString::fromUtf8(en));
    };
    if (!permitted() || expiry <= at || !fresh(channel))
        return refuse("Нет прав или истёк срок команды.", "Permission denied or command expired.");
    // Whatever happens from here on, the operator needs a new ticket for the next request.
    channel->tickets.clear();
    channel->ticket.clear();
    // The remote farm dialog may stay open during a command; another modal dialog makes the site
    // busy. The ticket is already spent here, so even this refusal costs it.
    const QWidget *modal = QApplication::activeModalWidget();
    if (window.scanning || window.busy || reads != 0 || !window.ledTarget.ip.isEmpty()
        || (modal && modal->objectName() != QLatin1String("linkDialog")))
        return refuse("На объекте выполняется другая операция. Повторите позже.", "Site busy. Try again later.");
    const QString target = request.value(QStringLiteral("target")).toString();
    const auto found = std::find_if(channel->readings.cbegin(), channel->readings.cend(),
                                    [&target](const Device &reading) { return reading.online && reading.mac == target; });
    // The published reading alone is not enough: the address must still be among the window's
    // targets and the MAC recorded for it must still match, which catches a device swapped since
    // the last publication.
    if (found == channel->readings.cend() || !::Farm::targets(window.targets).contains(found->ip)
        || Telemetry::normalizeMac(
               window.settings.value(QStringLiteral("inventory/") + found->ip + QStringLiteral("/mac")).toString())
               != target)
        return refuse("Устройство недоступно или изменилось.", "Miner unavailable or changed.");
    const QJsonObject action = request.value(QStringLiteral("action")).toObject();
    if (!LinkCommands::validate(action))
        return refuse("Недопустимая команда.", "Unsupported command.");

    const QString label = found->ip + QStringLiteral("  ·  ") + action.value(QStringLiteral("kind")).toString();
    LinkCommands::Request job;
    job.device = *found;
    job.logins = window.vault.logins;
    job.action = action;
    const std::shared_ptr<std::atomic<bool>> alive = channel->alive;
    // Time left, not a clock time: with expiry 30000 ms after at, allowed says yes for 30 s. The
    // shared alive flag can end that sooner.
    const QDeadlineTimer deadline(expiry - at);
    job.allowed = [alive, deadline] { return alive->load() && !deadline.hasExpired(); };
    record(QStringLiteral("Удалённая команда  ") + label, QStringLiteral("Remote command  ") + label);
    commandRunning = true;
    window.busy = true;
    window.controls();
    if (window.status)
        window.status->setText((window.russian ? QStringLiteral("Удалённая команда  ") : QStringLiteral("Remote command  "))
                               + label);
    const Executor run = executor;
    auto *watcher = new QFutureWatcher<QJsonObject>(this);
    // Connected before setFuture(), so a job that ends at once is still noticed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, channel, id, label] {
        watcher->deleteLater();
        const QJsonObject result = watcher->result();
        commandRunning = false;
        window.busy = false;
        window.controls();
        // An empty object, as returned when no executor is set, counts as a failure with empty
        // texts.
        const bool ok = result.value(QStringLiteral("ok")).toBool(false);
        const QString ru = clean(result.value(QStringLiteral("ru")).toString(), answerLimit);
        const QString en = clean(result.value(QStringLiteral("en")).toString(), answerLimit);
        record(label + QStringLiteral("  ·  ") + ru, label + QStringLiteral("  ·  ") + en);
        if (window.status)
            window.status->setText(label + QStringLiteral("  ·  ") + (window.russian ? ru : en));
        if (commanded)
            commanded(label, ok, ru, en);
        // The log and status line are written even for a dropped channel; the answer goes just to
        // one the hub still knows.
        if (!known(channel))
            return;
        channel->answer = outcome(id, ok, ru, en);
        channel->data.insert(QStringLiteral("events"), QJsonArray::fromStringList(events));
        channel->revision = LinkData::randomId();
        channel->nextPush = 0;
        nextRead = now() + readAfterCommand;
    });
    watcher->setFuture(QtConcurrent::run(&workers, [job, run] {
        // Asked again on the worker, because the job can wait in the pool while the ticket runs
        // out or the channel is closed.
        if (job.allowed && !job.allowed())
            return QJsonObject{{QStringLiteral("ok"), false},
                               {QStringLiteral("ru"), QStringLiteral("Доступ отозван")},
                               {QStringLiteral("en"), QStringLiteral("Access revoked")}};
        return run ? run(job) : QJsonObject();
    }));
}
