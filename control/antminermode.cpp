/*
 * Reads and changes the work mode of an Antminer through its web pages. Both readAntminer and
 * applyAntminer start with checkModeForm, which tests that the firmware's own page offers the two
 * modes, and go on to readConfig, which accepts a configuration only if the settings that
 * writeBody sends back are in it. A change goes out as one post, is read back and compared, and
 * ends in confirmRunning, which asks the statistics for the mode in effect. Nothing is kept
 * between calls, so each one fetches the pages anew.
 */
#include "antminermode.h"

#include "antminerpage.h"
#include "pools.h"

#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>

namespace AntminerMode {

QString valueText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // The shortest form has no trailing zeros, so JSON 1 and 1.0 both become "1", the text
    // modeName looks for.
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    return {};
}

QString modeName(const QJsonValue &value)
{
    // Numbers and strings are compared as text, so 1 and "1" both mean Sleep, while "01", 2 or
    // true match nothing and give the empty name that callers treat as an unknown mode.
    const QString text = valueText(value);
    if (text == QLatin1String("0"))
        return QStringLiteral("Normal");
    if (text == QLatin1String("1"))
        return QStringLiteral("Sleep");
    return {};
}

QByteArray writeBody(const QJsonObject &config, const QJsonArray &pools, int mode)
{
    // The frequency level is read under one key and sent under another. A key missing from config
    // would yield an undefined value, which QJsonObject leaves out of the body, so config must
    // hold all three settings.
    const QJsonObject body{
        {QStringLiteral("bitmain-fan-ctrl"), config.value(QStringLiteral("bitmain-fan-ctrl"))},
        {QStringLiteral("bitmain-fan-pwm"), config.value(QStringLiteral("bitmain-fan-pwm"))},
        {QStringLiteral("freq-level"), config.value(QStringLiteral("bitmain-freq-level"))},
        {QStringLiteral("miner-mode"), mode},
        {QStringLiteral("pools"), pools},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

} // namespace AntminerMode

namespace PowerMode {
namespace {

const QString normal = QStringLiteral("Normal");
const QString sleepMode = QStringLiteral("Sleep");
const QString configuredMode = QStringLiteral("bitmain-work-mode");
const QString activeMode = QStringLiteral("miner-mode");
const QByteArray configPath = "/cgi-bin/get_miner_conf.cgi";
const QByteArray writePath = "/cgi-bin/set_miner_conf.cgi";

Error pageError(int status)
{
    // AntminerPage reports a reply that was cut off as status 0 too.
    if (status == 0)
        return noResponse;
    if (status == 401 || status == 403)
        return loginRejected;
    return unsupportedForm;
}

// The firmware's own page offers the two modes through the configuration writer.
Error checkModeForm(const QString &ip, const QString &user, const QString &password)
{
    static const QRegularExpression script(QStringLiteral("src\\s*=\\s*['\"](/js/miner\\.[a-zA-Z0-9_-]+\\.js)['\"]"));
    // Literal fragments of the page's script. All of them must occur, so a script that is written
    // differently counts as an unsupported form even if it offers the same modes.
    static const QByteArray markers[] = {"modeList:[{text:\"\",id:0},{text:\"\",id:1}]", "prop(\"modeNormal\")",
                                         "prop(\"modeSleep\")", "\"miner-mode\"", "/cgi-bin/set_miner_conf.cgi"};
    const AntminerHttp::Response page = AntminerPage::get(ip, user, password, "/miner.html");
    if (page.status != 200)
        return pageError(page.status);
    // Only the text before the first NUL byte is searched for the script's address.
    const int nul = page.body.indexOf('\0');
    const QRegularExpressionMatch found = script.match(QString::fromUtf8(nul < 0 ? page.body : page.body.left(nul)));
    if (!found.hasMatch())
        return unsupportedForm;
    // The pattern captures ASCII characters only, so the conversion to Latin-1 loses nothing.
    const AntminerHttp::Response code = AntminerPage::get(ip, user, password, found.captured(1).toLatin1());
    if (code.status != 200)
        return pageError(code.status);
    for (const QByteArray &marker : markers) {
        if (!code.body.contains(marker))
            return unsupportedForm;
    }
    return accepted;
}

struct Config {
    // Starts as a failure, so a Config that nobody filled in cannot pass for a configuration that
    // was read.
    Error error = noResponse;
    QJsonObject values;
};

Config readConfig(const QString &ip, const QString &user, const QString &password)
{
    const AntminerHttp::Response page = AntminerPage::get(ip, user, password, configPath);
    if (page.status != 200)
        return {pageError(page.status), {}};
    const QJsonObject config = page.json();
    const QJsonArray pools = config.value(QStringLiteral("pools")).toArray();
    // toArray turns a missing or mistyped value into an empty array, hence the separate type test.
    // A mode change sends the whole list back, so it has to be the expected three slots.
    if (!config.value(QStringLiteral("pools")).isArray() || pools.size() != 3)
        return {unsupportedForm, {}};
    // The fan and frequency values are passed on unread, so being present is enough for them; the
    // work mode must be one that modeName knows.
    if (AntminerMode::modeName(config.value(configuredMode)).isEmpty()
        || !config.value(QStringLiteral("bitmain-fan-ctrl")).isBool()
        || !config.contains(QStringLiteral("bitmain-fan-pwm")) || !config.contains(QStringLiteral("bitmain-freq-level")))
        return {unsupportedForm, {}};
    for (const QJsonValue &pool : pools) {
        const QJsonObject slot = pool.toObject();
        for (const char *key : {"url", "user", "pass"}) {
            if (!slot.value(QLatin1String(key)).isString())
                return {unsupportedForm, {}};
        }
        // A mode change posts the pools again, and a masked password would then be sent in place
        // of the real one.
        if (PoolField::masked(slot.value(QStringLiteral("pass")).toString()))
            return {poolPasswordHidden, {}};
    }
    return {accepted, config};
}

// The running mode as the statistics report it.
Error confirmRunning(const QString &ip, const QString &user, const QString &password, const QString &to)
{
    const AntminerHttp::Response stats = AntminerPage::get(ip, user, password, "/cgi-bin/stats.cgi");
    if (stats.status != 200)
        return modeUnconfirmed;
    const QJsonArray list = stats.json().value(QStringLiteral("STATS")).toArray();
    if (list.isEmpty())
        return modeUnconfirmed;
    // A missing or unknown mode gives an empty name, which cannot equal the two names
    // applyAntminer lets through.
    return AntminerMode::modeName(list.first().toObject().value(activeMode)) == to ? accepted : modeUnconfirmed;
}

} // namespace

Available readAntminer(const QString &ip, const QString &user, const QString &password)
{
    Available available;
    available.error = checkModeForm(ip, user, password);
    if (available.error != accepted)
        return available;
    const Config config = readConfig(ip, user, password);
    available.error = config.error;
    // After a failed read the values are empty, and so is the current mode.
    available.current = AntminerMode::modeName(config.values.value(configuredMode));
    if (config.error == accepted)
        available.modes = QStringList{normal, sleepMode};
    return available;
}

Error applyAntminer(const QString &ip, const QString &user, const QString &password, const QString &from,
                    const QString &to)
{
    if (to != normal && to != sleepMode)
        return modeUnavailable;
    const Error form = checkModeForm(ip, user, password);
    if (form != accepted)
        return form;
    const Config before = readConfig(ip, user, password);
    if (before.error != accepted)
        return before.error;
    const QString configured = AntminerMode::modeName(before.values.value(configuredMode));
    // The mode must still be the one the caller started from, or already the wanted one. If the
    // miner is on Sleep, a call from Normal to Sleep goes on without a write, but a call from
    // Normal to Normal ends here as changed.
    if (configured != from && configured != to)
        return changed;
    if (configured != to) {
        const QByteArray body = AntminerMode::writeBody(
            before.values, before.values.value(QStringLiteral("pools")).toArray(), to == sleepMode ? 1 : 0);
        const int status = AntminerPage::post(ip, user, password, writePath, body).status;
        // Status 0 is let through because the write may have taken effect although no whole reply
        // came; the read below decides.
        if (status != 0 && status != 200)
            return writeUnconfirmed;
        const Config after = readConfig(ip, user, password);
        if (after.error != accepted || AntminerMode::modeName(after.values.value(configuredMode)) != to)
            return writeUnconfirmed;
        // The post carried these settings along with the mode, so they must read back exactly as
        // they were before the change counts as written.
        for (const char *key : {"pools", "bitmain-fan-ctrl", "bitmain-fan-pwm", "bitmain-freq-level"}) {
            if (after.values.value(QLatin1String(key)) != before.values.value(QLatin1String(key)))
                return writeUnconfirmed;
        }
    }
    return confirmRunning(ip, user, password, to);
}

} // namespace PowerMode
