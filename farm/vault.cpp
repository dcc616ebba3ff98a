/*
 * Keeps the miners' logins by profile key and moves them between memory and one protected file.
 * Saving checks the whole map while measuring its stream, serialises it, protects it and commits
 * the blob with its hash trailer; loading walks the same steps back and adopts the records only
 * when the entire plaintext is good. One rule for keys and logins is applied in both directions.
 * Lookups try the most specific key first. The static management functions work on a caller's map,
 * so their changes reach the vault only through save().
 */
#include "vault.h"

#include "dataprotect.h"
#include "telemetry.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QtEndian>

namespace {

// First value of the plaintext; parse() refuses a stream that starts with anything else.
constexpr qint32 magic = 0x52565601;
constexpr int trailerSize = 32;
constexpr qint64 maxFile = 4194304;
// maxFile less the 32 trailer bytes, so that save() cannot write a file that load() would reject
// for its size.
constexpr int maxBlob = 4194272;
constexpr qint64 maxPlain = 4194304;
// Fixed for reading and writing alike, so that the format does not follow the Qt version in use.
constexpr QDataStream::Version streamVersion = QDataStream::Qt_5_12;

const QString &defaultKey()
{
    static const QString key = QStringLiteral("Default");
    return key;
}

const QString &apiKey()
{
    static const QString key = QStringLiteral("WhatsMiner API");
    return key;
}

bool allowed(const QString &key, const Login &login)
{
    // \A and \z tie the pattern to the whole key: "MAC/001122AABBCC" passes, while lower-case
    // digits, separators or a trailing newline do not.
    static const QRegularExpression macKey(QStringLiteral("\\A(?:MAC|API)/[0-9A-F]{12}\\z"));
    const bool fixed = key == defaultKey() || key == QLatin1String("WhatsMiner") || key == QLatin1String("Antminer")
                       || key == apiKey();
    return (fixed || macKey.match(key).hasMatch()) && !login.user.trimmed().isEmpty() && !login.password.isEmpty()
           && !login.user.contains(QChar(0)) && !login.password.contains(QChar(0));
}

// The miner's own API login wins over the shared one; null when neither exists. The pointer leads
// into map, so use it before the map is changed. mac must already be in the form profileMac()
// gives.
const Login *managementProfile(const QMap<QString, Login> &map, const QString &mac)
{
    auto found = map.constFind(QStringLiteral("API/") + mac);
    if (found == map.constEnd())
        found = map.constFind(apiKey());
    return found == map.constEnd() ? nullptr : &found.value();
}

// The form of a MAC in the API profile keys; empty for an invalid MAC.
QString profileMac(const QString &mac)
{
    // Upper case because the lookup is case-sensitive and allowed() accepts only A-F.
    return Telemetry::normalizeMac(mac).toUpper();
}

QString accountFor(const Login *profile)
{
    return !profile || profile->user == QLatin1String("admin") ? QStringLiteral("super") : profile->user;
}

// The stream's own QString encoding, written code unit by code unit so that no
// byte-swapped copy of a password is left in a temporary buffer.
void writeText(QDataStream &out, const QString &text)
{
    // A null string is the length marker alone, which readText() turns back into a null string.
    if (text.isNull()) {
        out << quint32(0xFFFFFFFF);
        return;
    }
    out << static_cast<quint32>(text.size() * 2);
    for (const QChar c : text)
        out << c.unicode();
}

// The stream's QString encoding, read straight into the string.
bool readText(QDataStream &in, QString &text)
{
    text.clear();
    quint32 bytes = 0;
    in >> bytes;
    if (in.status() != QDataStream::Ok)
        return false;
    if (bytes == 0xFFFFFFFF)
        return true;
    // UTF-16 text has an even byte count. Checking the length against the bytes left comes before
    // the allocation, so a damaged length cannot ask for a huge string.
    if ((bytes & 1u) != 0 || bytes > static_cast<quint64>(in.device()->bytesAvailable())) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    const int units = static_cast<int>(bytes / 2);
    text = QString(units, Qt::Uninitialized);
    if (in.readRawData(reinterpret_cast<char *>(text.data()), static_cast<int>(bytes)) != static_cast<int>(bytes)) {
        DataProtect::wipe(text);
        in.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    // QDataStream is big-endian by default; the units are converted in place, which needs no
    // second buffer for the password.
    qFromBigEndian<quint16>(text.constData(), units, text.data());
    return true;
}

void wipe(Login &login)
{
    DataProtect::wipe(login.user);
    DataProtect::wipe(login.password);
}

void wipe(QMap<QString, Login> &map)
{
    // Values are wiped before clear(), which would only release their memory.
    for (auto it = map.begin(); it != map.end(); ++it)
        wipe(it.value());
    map.clear();
}

// The profiles of a plaintext; false for anything but a complete, valid record list.
bool parse(QByteArray &plain, QMap<QString, Login> &records)
{
    QBuffer buffer(&plain);
    if (!buffer.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    QDataStream in(&buffer);
    in.setVersion(streamVersion);
    qint32 fileMagic = 0;
    qint32 count = 0;
    in >> fileMagic >> count;
    // A record takes at least 12 bytes, its three 4-byte lengths, so a plaintext of 44 bytes can
    // announce 3 records at most.
    if (in.status() != QDataStream::Ok || fileMagic != magic || count < 1 || count > plain.size() / 12)
        return false;
    for (qint32 i = 0; i < count; ++i) {
        QString key;
        Login login;
        // The order matters: the checks on key and login run only after all three strings were
        // read. A repeated key fails the whole list.
        const bool ok = readText(in, key) && readText(in, login.user) && readText(in, login.password)
                        && in.status() == QDataStream::Ok && allowed(key, login) && !records.contains(key);
        if (!ok) {
            // This login never reached records, so it is wiped here; the caller wipes the records
            // read before it.
            wipe(login);
            return false;
        }
        records.insert(key, login);
    }
    // Bytes left after the last record make the plaintext invalid.
    return buffer.atEnd();
}

// The stream of a validated map, written into a buffer reserved up front so that it is
// never reallocated (a reallocation would leave a copy behind that nobody wipes).
bool serialise(const QMap<QString, Login> &map, qint64 size, QByteArray &plain)
{
    plain.clear();
    plain.reserve(static_cast<int>(size));
    QBuffer buffer(&plain);
    if (!buffer.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    QDataStream out(&buffer);
    out.setVersion(streamVersion);
    out << magic << static_cast<qint32>(map.size());
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        writeText(out, it.key());
        writeText(out, it.value().user);
        writeText(out, it.value().password);
    }
    // A size other than the computed one means the formula in save() and this layout have drifted
    // apart; change them together.
    return out.status() == QDataStream::Ok && plain.size() == size;
}

} // namespace

Vault::Vault(const QString &folder)
{
    if (!folder.trimmed().isEmpty())
        path = QDir(folder).absoluteFilePath(QStringLiteral("credentials.dpapi"));
}

bool Vault::load()
{
    logins.clear();
    stored = false;
    if (path.isEmpty())
        return false;
    if (!QFileInfo::exists(path))
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Asking for one byte more than allowed reveals an oversized file without reading all of it.
    const QByteArray data = file.read(maxFile + 1);
    if (file.error() != QFileDevice::NoError || data.size() < 1 + trailerSize || data.size() > maxFile)
        return false;
    const QByteArray blob = data.left(data.size() - trailerSize);
    if (QCryptographicHash::hash(blob, QCryptographicHash::Sha256) != data.right(trailerSize))
        return false;
    QByteArray plain;
    if (!DataProtect::unprotect(blob, plain))
        return false;
    QMap<QString, Login> records;
    // The 8 bytes are the magic and the count, the least that parse() needs.
    const bool ok = plain.size() >= 8 && plain.size() <= maxPlain && parse(plain, records);
    DataProtect::wipe(plain);
    if (!ok) {
        wipe(records);
        return false;
    }
    logins = records;
    stored = true;
    return true;
}

bool Vault::save(const QMap<QString, Login> &map, bool remember)
{
    qint64 size = 8;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // Three 4-byte lengths plus two bytes per UTF-16 unit. "Default" with user "root" and
        // password "root" adds 12 + 2 * 15 = 42, giving 50 with the header. The limit is tested on
        // each round, which also keeps the later cast to int in range.
        size += 12 + 2 * (qint64(it.key().size()) + it.value().user.size() + it.value().password.size());
        if (size > maxPlain || !allowed(it.key(), it.value()))
            return false;
    }
    if (!remember || map.isEmpty()) {
        // The map is adopted only once the file is gone, so a failed removal leaves the vault as
        // it was. Without a path the profiles simply stay in memory.
        if (!path.isEmpty() && QFileInfo::exists(path) && !QFile::remove(path))
            return false;
        logins = map;
        stored = false;
        return true;
    }
    if (path.isEmpty())
        return false;

    QByteArray plain;
    QByteArray blob;
    const bool built = serialise(map, size, plain);
    const bool isProtected = built && DataProtect::protect(plain, blob);
    // Wiped before any return, whether or not the protection worked.
    DataProtect::wipe(plain);
    if (!isProtected || blob.isEmpty() || blob.size() > maxBlob)
        return false;

    bool written = QDir().mkpath(QFileInfo(path).absolutePath());
    if (written) {
        QSaveFile file(path);
        // Without a temporary file open() must fail; writing directly would put the existing file
        // at risk.
        file.setDirectWriteFallback(false);
        const QByteArray trailer = QCryptographicHash::hash(blob, QCryptographicHash::Sha256);
        written = file.open(QIODevice::WriteOnly);
        if (written) {
            // Only the owner needs the file; its content is useless without the user's key anyway.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            // commit() replaces the old file and is reached only after both writes were complete;
            // otherwise QSaveFile drops the temporary file.
            written = file.write(blob) == blob.size() && file.write(trailer) == trailer.size() && file.commit();
        }
    }
    DataProtect::wipe(blob);
    if (!written)
        return false;
    logins = map;
    stored = true;
    return true;
}

Login Vault::forDevice(const QString &key, const QString &mac) const
{
    QString m = mac.trimmed().toUpper();
    // "aa:bb:cc:dd:ee:ff" becomes "AABBCCDDEEFF", the form used in the keys. A malformed MAC is
    // not rejected here; it just matches no stored key.
    m.remove(QLatin1Char(':')).remove(QLatin1Char('-')).remove(QLatin1Char('.'));
    QStringList order;
    if (key == apiKey())
        order << QStringLiteral("API/") + m << apiKey();
    if (!mac.isEmpty())
        order << QStringLiteral("MAC/") + m;
    // An API request goes on to the web logins under the brand's key, since the API key itself was
    // already tried.
    order << (key == apiKey() ? QStringLiteral("WhatsMiner") : key) << defaultKey();
    for (const QString &candidate : qAsConst(order)) {
        const auto found = logins.constFind(candidate);
        if (found != logins.constEnd())
            return found.value();
    }
    return {};
}

QString Vault::managementUser(const QMap<QString, Login> &map, const QString &mac)
{
    const QString m = profileMac(mac);
    return m.isEmpty() ? QString() : accountFor(managementProfile(map, m));
}

bool Vault::hasManagementProfile(const QMap<QString, Login> &map, const QString &mac)
{
    const QString m = profileMac(mac);
    if (m.isEmpty())
        return false;
    const Login *profile = managementProfile(map, m);
    // The constant key always passes, so allowed() tests only the user and password here. A
    // password of blanks alone would pass it and is refused separately.
    return profile && allowed(apiKey(), *profile) && !profile->password.trimmed().isEmpty();
}

bool Vault::setManagementPassword(QMap<QString, Login> &map, const QString &mac, const QString &password)
{
    const QString m = profileMac(mac);
    if (m.isEmpty() || password.trimmed().isEmpty())
        return false;
    // The account name is carried over from the login in effect: with a shared user "ops" and no
    // own login, the new one is "ops" too. It is copied before insert() touches the map.
    const Login login{accountFor(managementProfile(map, m)), password};
    const QString key = QStringLiteral("API/") + m;
    if (!allowed(key, login))
        return false;
    map.insert(key, login);
    return true;
}
