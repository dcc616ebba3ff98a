// The key file of each link ("links/" + id + ".dpapi" in the profile folder), protected for
// the current user, and the end of a link: release, revocation and view only.
#include "linkhub.h"

#include "dataprotect.h"
#include "linkdata.h"
#include "linkpairing.h"
#include "safejson.h"
#include "window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

constexpr qint64 maxBlob = 262144;
const char fileType[] = "quilbex-link-1";

// Protects (encrypt) or opens a blob for the current user; empty on any failure or when the
// input or the output is empty or above 262144 bytes. The plain input is wiped when protecting.
QByteArray protect(QByteArray &data, bool encrypt)
{
    QByteArray out;
    const bool fits = !data.isEmpty() && data.size() <= maxBlob;
    const bool done = fits && (encrypt ? DataProtect::protect(data, out) : DataProtect::unprotect(data, out));
    // Done whether or not protection succeeded, so callers must not use the plain data afterwards.
    if (encrypt)
        DataProtect::wipe(data);
    // An oversized result is refused here because load skips files above the same limit; it could
    // be saved but not opened again.
    if (!done || out.isEmpty() || out.size() > maxBlob) {
        DataProtect::wipe(out);
        return {};
    }
    return out;
}

QString linksFolder(const Window &window)
{
    return window.profileDir + QStringLiteral("/links");
}

} // namespace

QString LinkHub::keyFile(const QString &id) const
{
    // The id goes into the path as it is. save checks its form first, and revoke takes it from a
    // channel it already holds.
    return linksFolder(window) + QLatin1Char('/') + id + QStringLiteral(".dpapi");
}

// Writes the channel's key file and returns true only once the finished file is in place. Callers
// must treat false as the old file, if there was one, still being on disk.
bool LinkHub::save(const Link &channel)
{
    if (!channel || !LinkData::isId(channel->id) || channel->key.size() != LinkPairing::keySize
        || !LinkWire::validUrl(channel->url))
        return false;
    QJsonArray scope;
    // A watching link gets an empty scope, which load insists on for that side.
    if (channel->host)
        for (const Device &device : qAsConst(channel->scope))
            scope.append(LinkData::identity(device));
    QString code = LinkWire::code(channel->key);
    QJsonObject object{{QStringLiteral("type"), QLatin1String(fileType)},
                       {QStringLiteral("host"), channel->host},
                       {QStringLiteral("id"), channel->id},
                       {QStringLiteral("name"), channel->name},
                       {QStringLiteral("url"), channel->url},
                       {QStringLiteral("key"), code},
                       {QStringLiteral("control"), channel->host && channel->control},
                       {QStringLiteral("scope"), scope}};
    DataProtect::wipe(code);
    QByteArray plain = QJsonDocument(object).toJson(QJsonDocument::Compact);
    object = QJsonObject();
    const QByteArray blob = protect(plain, true);
    if (blob.isEmpty())
        return false;

    const QString folder = linksFolder(window);
    const QFileInfo info(folder);
    // A symbolic link or a plain file in place of the folder is refused, so keys are not written
    // somewhere else. Owner-only permissions are set again on each save, which also covers a
    // folder that already existed.
    if (info.isSymLink() || (info.exists() && !info.isDir()) || !QDir().mkpath(folder)
        || !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return false;
    QSaveFile file(keyFile(channel->id));
    // QSaveFile writes a temporary file and renames it on commit, so a failure leaves the previous
    // key file whole. Without this line's setting kept off, it could fall back to overwriting that
    // file in place.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Permissions are narrowed before the first byte is written.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || file.write(blob) != blob.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Rebuilds the site and the watched links from the key files. Files whose names do not start with
// an id are passed over silently, while a file that looks like a link but cannot be used leads to
// one common notice at the end.
void LinkHub::load()
{
    const QDir folder(linksFolder(window));
    const QFileInfoList entries =
        folder.entryInfoList({QStringLiteral("*.dpapi")}, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Unsorted);
    bool failed = false;
    for (const QFileInfo &entry : entries) {
        if (!entry.isFile() || entry.isSymLink())
            continue;
        const QString name = entry.fileName();
        // Takes the part before the first dot; a name such as id + ".old.dpapi" gets past this and
        // is refused by the full comparison below.
        const QString id = name.section(QLatin1Char('.'), 0, 0);
        if (!LinkData::isId(id))
            continue;
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly) || file.size() > maxBlob) {
            failed = true;
            continue;
        }
        // Asking for one byte above the limit reveals a file that grew after its size was checked.
        QByteArray blob = file.read(maxBlob + 1);
        if (blob.size() > maxBlob) {
            failed = true;
            continue;
        }
        QByteArray plain = protect(blob, false);
        const QJsonObject object = SafeJson::parse(plain).object();
        DataProtect::wipe(plain);

        auto channel = std::make_shared<Channel>();
        channel->id = LinkData::idOf(object, "id");
        QString code = object.value(QStringLiteral("key")).toString();
        channel->key = LinkWire::parse(code);
        DataProtect::wipe(code);
        channel->host = object.value(QStringLiteral("host")).toBool();
        channel->url = object.value(QStringLiteral("url")).toString();
        channel->name = LinkData::clean(object.value(QStringLiteral("name")).toString(), 44);
        channel->control = channel->host && object.value(QStringLiteral("control")).toBool();
        channel->paired = true;
        const QJsonArray scope = object.value(QStringLiteral("scope")).toArray();
        for (const QJsonValue &value : scope) {
            const QJsonObject item = value.toObject();
            Device device;
            device.ip = item.value(QStringLiteral("ip")).toString();
            device.mac = item.value(QStringLiteral("mac")).toString();
            device.model = item.value(QStringLiteral("model")).toString();
            device.brand = item.value(QStringLiteral("brand")).toString();
            channel->scope << device;
        }

        // The file name must match the id stored inside, so a key file copied under another id is
        // refused. The disabledLinks setting is left by revoke when it could not delete the file,
        // and it keeps that link from coming back.
        const bool sound = object.value(QStringLiteral("type")).toString() == QLatin1String(fileType)
                           && name == channel->id + QStringLiteral(".dpapi") && !channel->name.isEmpty()
                           && LinkWire::validUrl(channel->url) && channel->key.size() == LinkPairing::keySize
                           && !window.settings.value(QStringLiteral("disabledLinks/") + channel->id, false).toBool();
        // There is room for one hosted site and 12 watched links. The folder is listed unsorted,
        // so with two valid site files the one met first wins and the other counts as failed.
        const bool fits = channel->host ? !site && LinkData::validScope(channel->scope)
                                        : channel->scope.isEmpty() && watched.size() < 12;
        if (!sound || !fits) {
            failed = true;
            continue;
        }
        if (channel->host)
            site = channel;
        else
            watched.insert(channel->id, channel);
    }
    if (failed)
        notice = tr2("Не удалось открыть часть подключений. Для них нужен новый код.",
                     "Some connections could not be opened. Pair them again.");
}

// Ends a channel in memory without touching its file. Others may still share the object, so the
// flag is cleared and the keys are wiped here instead of waiting for the last owner to go.
void LinkHub::release(const Link &channel)
{
    if (!channel)
        return;
    channel->alive->store(false);
    channel->request = QJsonObject();
    LinkPairing::wipe(channel->key);
    LinkPairing::wipe(channel->invite);
    LinkPairing::wipe(channel->privateKey);
    channel->tickets.clear();
    channel->liveUntil = 0;
}

// An empty id means the hosted site; any other id is looked up among the watched links. Access
// ends in memory first, so false can also mean that it has stopped but the key file remains.
bool LinkHub::revoke(const QString &id)
{
    const Link channel = id.isEmpty() ? site : watched.value(id);
    if (!channel)
        return false;
    release(channel);
    if (channel == site) {
        site.reset();
        events.clear();
        record(QStringLiteral("Удалённый доступ отозван"), QStringLiteral("Remote access revoked"));
    } else {
        watched.remove(id);
    }
    window.showLinkBadge();
    const QString path = keyFile(channel->id);
    // exists() follows symbolic links and is false for a dangling one, so the link itself is
    // tested as well.
    if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
        if (!QFile::remove(path)) {
            // load checks this mark and skips the file at the next start; sync writes it out at
            // once.
            window.settings.setValue(QStringLiteral("disabledLinks/") + channel->id, true);
            window.settings.sync();
            notice = tr2("Доступ остановлен. Не удалось удалить файл ключа. Проверьте диск перед перезапуском.",
                         "Access stopped. Could not remove the key file. Check storage before restarting.");
            return false;
        }
    }
    return true;
}

bool LinkHub::downgrade()
{
    if (!site || !site->control)
        return false;
    site->control = false;
    site->tickets.clear();
    site->ticket.clear();
    // Work begun under the old rights holds the old flag, which stays false. The channel goes on
    // with a new one, since setting the same flag back to true would revive that work.
    site->alive->store(false);
    site->alive = std::make_shared<std::atomic<bool>>(true);
    nextRead = 0;
    window.showLinkBadge();
    // If saving fails, the file on disk may still grant control and would restore it at the next
    // start, so the whole link is revoked instead.
    if (!save(site)) {
        revoke(QString());
        return false;
    }
    record(QStringLiteral("Оставлен только просмотр"), QStringLiteral("Changed to view only"));
    return true;
}
