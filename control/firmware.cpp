/*
 * Compares the installed build of a WhatsMiner with the vendor's online catalog and computes
 * digests of local image files. check downloads the catalog with fetch and hands it to compare,
 * which works on the bytes alone; a failed download arrives there as an empty body. compare first
 * collects the firmware folders of the miner's series, then the image entries inside them, and
 * drops an entry at the first test it fails. What is left is listed newest first and sets the
 * verdict. Other brands cause no download and get a source page and a message.
 */
#include "firmware.h"

#include "safejson.h"
#include "vendorhosts.h"

#include <QCryptographicHash>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QUrl>

#include <curl/curl.h>

#include <cmath>
#include <memory>

namespace Firmware {
namespace {

const QString whatsminer = QStringLiteral("WhatsMiner");
constexpr int notesLimit = 16384;

// The build whose release notes the vendor writes at length, and the SHA-256 of those notes
// (UTF-8) as published; for exactly these notes a short summary is shown instead.
const QString referenceBuild = QStringLiteral("20260908.12");
const QByteArray referenceDigest = "c557c1e205f38e540fd1bbfbcc2244175a1af435ec3d2eb87d601b0018cc4ad1";

QString pick(bool russian, const QString &english, const QString &russianText)
{
    return russian ? russianText : english;
}

// Build key of a version text: the build of "YYYYMMDD.NN" or "YYYYMMDD.NN.Rel…", when its
// date is a real one.
QString versionKey(const QString &text)
{
    static const QRegularExpression ver(QStringLiteral("^(\\d{8}\\.\\d{2})(?:\\.Rel\\d*)?$"),
                                        QRegularExpression::CaseInsensitiveOption);
    // "20260908.12.Rel3" gives "20260908.12", while "20261308.12" fits the pattern but fails as a
    // date. Keys have a fixed width with the date in front, so comparing them as text orders them
    // by date and then by number; compare relies on this.
    const QString key = ver.match(text.trimmed()).captured(1);
    if (key.isEmpty() || !QDate::fromString(key.left(8), QStringLiteral("yyyyMMdd")).isValid())
        return {};
    return key;
}

// The series label (M30, M50, M60 or M70) of a model text, or empty.
QString family(const Target &target)
{
    // The second digit and the suffixes are accepted but dropped: "WhatsMiner M31S+" gives M30 and
    // "M50S++_VH60" gives M50.
    static const QRegularExpression model(
        QStringLiteral("^(?:WHATSMINER\\s+)?M([3567])\\d(?:S[+]{0,2})?(?:_V[A-Z0-9]+)?$"));
    const QRegularExpressionMatch match = model.match(target.model.trimmed().toUpper());
    return match.hasMatch() ? QStringLiteral("M") + match.captured(1) + QStringLiteral("0") : QString();
}

// Both the platform and the board name have to agree; "CB6", "CB6V3" and "CB6_V3" all pass as the
// board.
bool cb6Controller(const Target &target)
{
    static const QRegularExpression cb6(QStringLiteral("^CB6(?:_?V\\d+)?$"));
    return target.platform.trimmed().toUpper() == QLatin1String("H616")
           && cb6.match(target.controlBoard.trimmed().toUpper()).hasMatch();
}

QString sanitised(QString notes)
{
    // Tags and links become spaces rather than nothing, so that the words around them do not run
    // together. The final simplified call reduces each run of white space to one space, which
    // notesFit needs because it searches for phrases with single spaces.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression link(QStringLiteral("https?://\\S+"));
    // Takes out angle brackets left over from broken tags, and the Unicode direction controls,
    // which could make the shown text appear in a different order.
    static const QRegularExpression marks(QStringLiteral("[<>\\x{202a}-\\x{202e}\\x{2066}-\\x{2069}]"));
    notes.replace(tag, QStringLiteral(" "));
    notes.replace(link, QStringLiteral(" "));
    notes.replace(marks, QStringLiteral(" "));
    notes.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    // Decoded last, so that "&amp;nbsp;" ends as the text "&nbsp;" and is not decoded twice.
    notes.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return notes.simplified();
}

// Release notes that speak for series label and the H616 (CB6) controller, and not against
// them, in their first item.
bool notesFit(const QString &notes, const QString &label)
{
    static const QRegularExpression negation(QStringLiteral("\\b(not|except|exclude\\w*|unsupported)\\b"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression series(QStringLiteral("\\b") + label + QStringLiteral(" series\\b"),
                                    QRegularExpression::CaseInsensitiveOption);
    // In "1.1 Support for M50 series 1.2 Support only for H616 (CB6) type" the first item ends
    // before "1.2 ", and the series must be named there. Without a "1.2 " the whole text is taken,
    // but the controller test below then fails anyway. Negations are looked for in the first item
    // only, so a "not" in a later item does no harm.
    const int second = notes.indexOf(QLatin1String("1.2 "));
    const QString first = second < 0 ? notes : notes.left(second);
    return first.contains(QLatin1String("1.1 ")) && series.match(first).hasMatch()
           && notes.contains(QLatin1String("1.2 Support only for H616 (CB6) type"), Qt::CaseInsensitive)
           && !negation.match(first).hasMatch();
}

QString description(const QString &build, const QString &raw, const QString &clean, bool russian)
{
    // The digest is taken over the raw notes, before any cleaning. If the vendor changes a single
    // character, the cleaned notes are shown instead of the summary.
    if (build == referenceBuild
        && QCryptographicHash::hash(raw.toUtf8(), QCryptographicHash::Sha256).toHex() == referenceDigest)
        return pick(russian,
                    QStringLiteral("Pool TLS, fixes to hashrate and power settings, stronger security. WhatsMinerTool "
                                   "9.2.5 recommended. Rollback prohibited. Never install over a newer build."),
                    QStringLiteral("TLS для пулов. Исправления настроек хешрейта и мощности, усилена защита. "
                                   "Рекомендован WhatsMinerTool 9.2.5. Откат запрещён. Поверх более новой версии не ставить."));
    return clean;
}

// A JSON number that is a whole number; fallback when the key is absent.
qint64 wholeNumber(const QJsonObject &entry, const QString &key, qint64 absent, bool *ok)
{
    const QJsonValue value = entry.value(key);
    *ok = true;
    if (value.isUndefined())
        return absent;
    // Anything that is not a number becomes NaN and is refused, the string "5" included. The bound
    // of 9.0e15 lies just below 2^53, up to which a double holds every whole number exactly, so
    // the conversion to qint64 cannot alter an id.
    const double number = value.toDouble(std::nan(""));
    if (!value.isDouble() || !std::isfinite(number) || std::floor(number) != number || std::fabs(number) > 9.0e15) {
        *ok = false;
        return 0;
    }
    return qint64(number);
}

bool validLink(const QString &text, const QString &build)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty())
        return false;
    // port() is -1 only when the link names no port, so even an explicit 443 is refused.
    if (url.host(QUrl::FullyDecoded) != VendorHosts::storage || url.port() != -1)
        return false;
    const QString name = url.fileName(QUrl::FullyDecoded);
    // The file name must carry the same build as the catalog entry, so an entry cannot list one
    // build and link to another.
    return name.contains(build) && name.endsWith(QLatin1String(".bin"));
}

size_t receive(char *data, size_t size, size_t count, void *target)
{
    auto *body = static_cast<QByteArray *>(target);
    // The division tests the size before size * count is computed, so the product cannot overflow.
    // Returning less than was offered makes libcurl abort the transfer, and fetch then gives an
    // empty body rather than a truncated catalog.
    if (size == 0 || count > size_t(catalogLimit) / size || size_t(body->size()) + size * count > size_t(catalogLimit))
        return 0;
    body->append(data, int(size * count));
    return size * count;
}

// Lets unique_ptr release the curl handle on every way out of fetch.
struct HandleCleanup {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};

QByteArray fetch(const detail::Endpoint &endpoint)
{
    std::unique_ptr<CURL, HandleCleanup> handle(curl_easy_init());
    CURL *h = handle.get();
    if (!h)
        return {};
    const QByteArray host = endpoint.host.toLatin1();
    const QByteArray port = QByteArray::number(endpoint.port);
    const QByteArray url = "https://" + host + ':' + port + VendorHosts::catalogPath.toLatin1();
    const QByteArray resolve = host + ':' + port + ':' + endpoint.address.toLatin1();
    const QByteArray caFile = endpoint.caFile.toLocal8Bit();
    // libcurl uses this list during the transfer without copying it, so it is owned out here and
    // not in the block that fills it.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolved(nullptr, &curl_slist_free_all);
    QByteArray body;
    // HTTPS only, TLS 1.2 or later, peer and host name verified, no redirects followed; the
    // library's own proxy handling stays as it is.
    bool ready = curl_easy_setopt(h, CURLOPT_URL, url.constData()) == CURLE_OK
                 && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK
                 && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
                 && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
                 && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
                 && curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK
                 && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
                 && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 8000L) == CURLE_OK
                 && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 18000L) == CURLE_OK
                 && curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(catalogLimit)) == CURLE_OK
                 && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &receive) == CURLE_OK
                 && curl_easy_setopt(h, CURLOPT_WRITEDATA, &body) == CURLE_OK;
    // An entry of host, port and address makes libcurl connect to that address without a name
    // lookup, while the certificate is still checked against the host name in the URL.
    if (ready && !endpoint.address.isEmpty()) {
        resolved.reset(curl_slist_append(nullptr, resolve.constData()));
        ready = resolved && curl_easy_setopt(h, CURLOPT_RESOLVE, resolved.get()) == CURLE_OK;
    }
    // The given file takes the place of the default certificate bundle, and the directory is
    // cleared so that it adds no further authorities.
    if (ready && !endpoint.caFile.isEmpty())
        ready = curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData()) == CURLE_OK
                && curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    // One option that could not be set is enough to send nothing, since the request would
    // otherwise run without one of the restrictions above.
    if (!ready)
        return {};
    long status = 0;
    // libcurl reports success for error pages and for redirects it does not follow, so the status
    // has to be tested as well.
    if (curl_easy_perform(h) != CURLE_OK || curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK
        || status != 200)
        return {};
    return body;
}

} // namespace

QString source(const QString &brand)
{
    if (brand == whatsminer)
        return VendorHosts::whatsminerPage;
    if (brand == QLatin1String("Antminer"))
        return VendorHosts::antminerPage;
    return {};
}

// Accepts a typed SHA-256 with surrounding spaces or capital letters and returns it in lower case,
// the form imageDigest produces, so the two can be compared as text. Anything but 64 hex digits
// gives an empty string.
QString reference(const QString &typed)
{
    static const QRegularExpression digits(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    const QString text = typed.trimmed().toLower();
    return digits.match(text).hasMatch() ? text : QString();
}

// Returns the SHA-256 of a file as lower-case hex, or an empty string if the file is missing,
// empty, too large or not readable to its end.
QString imageDigest(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() < 1 || info.size() > imageLimit)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The file is read in pieces of 1 MiB, so a large image is never held in memory as a whole.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            return {};
        if (got == 0)
            break;
        total += got;
        // A file that grew after it was measured is refused as well.
        if (total > imageLimit)
            return {};
        hash.addData(chunk.constData(), int(got));
    }
    // Also refuses a file that became empty between the measurement and the reading.
    if (file.error() != QFileDevice::NoError || total < 1)
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

Result check(const Target &target, bool russian)
{
    // The empty address and certificate file leave name lookup and certificate authorities at
    // libcurl's defaults.
    return detail::check(target, russian, {VendorHosts::catalog, 443, {}, {}});
}

namespace detail {

Result check(const Target &target, bool russian, const Endpoint &endpoint)
{
    // For other brands compare returns before it looks at the body, so no request is made for
    // them.
    return compare(target, target.brand == whatsminer ? fetch(endpoint) : QByteArray(), russian);
}

Result compare(const Target &target, const QByteArray &body, bool russian)
{
    Result result;
    result.source = source(target.brand);
    if (target.brand != whatsminer) {
        result.message = pick(russian,
                              QStringLiteral("Automatic matching unavailable. Check your model and revision with the manufacturer."),
                              QStringLiteral("Автоподбор недоступен. Сверьте модель и ревизию на сайте производителя."));
        return result;
    }
    const QString label = family(target);
    if (label.isEmpty() || !cb6Controller(target)) {
        result.message = pick(russian,
                              QStringLiteral("Automatic comparison requires an identified M3x, M5x, M6x or M7x model with an "
                                             "H616 (CB6) controller."),
                              QStringLiteral("Для автоматического сравнения нужна известная серия M3x, M5x, M6x или M7x и "
                                             "контроллер H616 (CB6)."));
        return result;
    }
    // An oversized body is treated like one that cannot be parsed: the array is empty and the
    // latest version is reported as unknown.
    const QJsonArray catalog = body.size() > catalogLimit ? QJsonArray() : SafeJson::parse(body).array();
    if (catalog.isEmpty()) {
        result.message = pick(russian, QStringLiteral("Could not verify the official catalog. Latest version unknown."),
                              QStringLiteral("Не удалось проверить официальный каталог. Последняя версия неизвестна."));
        return result;
    }

    static const QRegularExpression file(QStringLiteral("^Whatsminer-(?:M3x-)?all-(\\d{8}\\.\\d{2})\\.bin$"),
                                         QRegularExpression::CaseInsensitiveOption);
    // The folder is named after the series group, so M50 is searched for as the separate word
    // "M5x".
    const QRegularExpression folderName(QStringLiteral("\\b") + label.left(2) + QStringLiteral("x\\b"),
                                        QRegularExpression::CaseInsensitiveOption);
    // The folders are collected in a pass of their own, because an image may stand in the catalog
    // ahead of the folder it refers to.
    QMap<qint64, QString> folders;
    for (const QJsonValue &value : catalog) {
        const QJsonObject entry = value.toObject();
        bool whole = false;
        const qint64 id = wholeNumber(entry, QStringLiteral("id"), 0, &whole);
        const QString name = entry.value(QStringLiteral("nameEn")).toString();
        // An absent id reads as 0 and is refused here. An image without a parentId, which also
        // reads as 0, can therefore never match a folder.
        if (entry.value(QStringLiteral("parentNameEn")).toString() == QLatin1String("Firmware") && whole && id > 0
            && folderName.match(name).hasMatch())
            folders.insert(id, name);
    }

    const QString series = pick(russian, QStringLiteral("%1 series · H616 (CB6)"), QStringLiteral("Серия %1 · H616 (CB6)")).arg(label);
    // Sorted by build. If a build occurs twice among the accepted entries, the later one replaces
    // the earlier.
    QMap<QString, Release> builds;
    for (const QJsonValue &value : catalog) {
        const QJsonObject entry = value.toObject();
        bool whole = false;
        const qint64 parent = wholeNumber(entry, QStringLiteral("parentId"), 0, &whole);
        // The parent's name is compared as well as its number, so an entry whose two references
        // disagree is left out.
        if (!whole || !folders.contains(parent)
            || entry.value(QStringLiteral("parentNameEn")).toString() != folders.value(parent))
            continue;
        const QString build = file.match(entry.value(QStringLiteral("nameEn")).toString()).captured(1);
        // The file pattern takes any eight digits; versionKey adds the test that they form a real
        // date.
        if (build.isEmpty() || versionKey(build).isEmpty())
            continue;
        // Only the first ten characters are parsed, so a time after the date is ignored.
        const QDate date = QDate::fromString(entry.value(QStringLiteral("gmtModified")).toString().left(10),
                                             QStringLiteral("yyyy-MM-dd"));
        if (!date.isValid())
            continue;
        if (!validLink(entry.value(QStringLiteral("fileEnUrl")).toString(), build))
            continue;
        const QString raw = entry.value(QStringLiteral("fileInstructionEn")).toString();
        if (raw.isEmpty() || raw.size() > notesLimit)
            continue;
        const QString notes = sanitised(raw);
        if (!notesFit(notes, label))
            continue;
        builds.insert(build, {build, date.toString(Qt::ISODate), series, description(build, raw, notes, russian)});
    }
    // Walks the map backwards to put the newest build first, which the verdict relies on when it
    // takes the first release. The iterator starts past the last entry, so it steps back before it
    // is read.
    for (auto it = builds.cend(); it != builds.cbegin();)
        result.releases.append(*--it);

    if (result.releases.isEmpty()) {
        result.message = pick(russian, QStringLiteral("No verifiable catalog entries for this series and controller."),
                              QStringLiteral("В каталоге не найдено проверяемых записей для этой серии и контроллера."));
        return result;
    }
    // Empty for an unrecognised version. That case has to be tested first, because an empty text
    // sorts before every build and would otherwise be reported as outdated.
    const QString installed = versionKey(target.firmware);
    const QString newest = result.releases.first().version;
    QString verdict;
    if (installed.isEmpty())
        verdict = pick(russian, QStringLiteral("Unrecognized installed build. Update path unknown."),
                       QStringLiteral("Версия устройства не распознана. Порядок обновления неизвестен."));
    else if (installed < newest)
        verdict = pick(russian, QStringLiteral("The catalog lists a newer build for this series and controller."),
                       QStringLiteral("В каталоге есть более новая сборка для серии и контроллера."));
    else if (newest < installed)
        verdict = pick(russian, QStringLiteral("Installed build is newer. Do not downgrade."),
                       QStringLiteral("Установленная сборка новее. Понижать версию нельзя."));
    else
        verdict = pick(russian, QStringLiteral("Base build numbers match. No reinstall needed."),
                       QStringLiteral("Номер базовой сборки совпадает. Повторная установка не требуется."));
    // The match rests on series and controller alone, so this reservation follows every verdict,
    // even when the builds are equal.
    result.message = verdict
                     + pick(russian, QStringLiteral(" Exact board revision and migration path remain unverified."),
                            QStringLiteral(" Совместимость конкретной ревизии и переход с этой прошивки не подтверждены."));
    return result;
}

} // namespace detail

} // namespace Firmware
