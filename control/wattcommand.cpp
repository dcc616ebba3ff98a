/*
 * Lowers a WhatsMiner's power limit by one step, starting from a stored reading of the miner.
 * Control runs through a chain of checks that each give 0 to go on or a Result code that ends the
 * attempt. The stored reading is checked first, without network traffic; then device information,
 * settings and status are read afresh, each judged before the next is fetched. The write session
 * is opened last, so a failed check means that no command is sent. Apart from two constant
 * patterns nothing is shared between calls; the reading, the login and the target travel as
 * parameters.
 */
#include "wattcommand.h"

#include "minerrpc.h"
#include "telemetry.h"
#include "whatsminerapi.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>

namespace WattCommand {
namespace {

constexpr int timeoutMs = 1800;
// Bounds the stored power, the reference and the fresh power. It also keeps the integer arithmetic
// in checkReading small: 9 * 100000 + 9 fits an int easily.
constexpr double maxWatts = 100000;

// Accepts "3.0" or "3.0.1" but not "3" or "2.0.5". \A and \z tie the pattern to the whole text, so
// a trailing newline fails too.
const QRegularExpression &versionPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\A3\\.\\d{1,3}(?:\\.\\d{1,3})?\\z"));
    return pattern;
}

// Expects the output of model(), which is already upper case: "M30S++" matches, while a name with
// an inner space does not.
const QRegularExpression &hardwarePattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\AM[0-9]{2}[A-Z0-9+_-]*\\z"));
    return pattern;
}

// The model without a leading "WhatsMiner " in any letter case, trimmed, in upper case.
QString model(const QString &text)
{
    QString name = text;
    const QLatin1String prefix("WhatsMiner ");
    if (name.startsWith(prefix, Qt::CaseInsensitive))
        name.remove(0, prefix.size());
    return name.trimmed().toUpper();
}

// Reads a flag given as a JSON boolean, as the number 1, or as the text "true" or "1" in any
// letter case. Everything else, including an absent member, counts as off, so a missing flag stops
// the step.
bool enabled(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() == 1.0;
    if (value.isString()) {
        const QString text = value.toString().toLower();
        return text == QLatin1String("true") || text == QLatin1String("1");
    }
    return false;
}

// A number member, or -1 when it is absent or no number.
double number(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? value.toDouble() : -1;
}

// One read on the v3 port: the reply's "msg" object when "code" is the number 0 and any
// "desc" names the command; otherwise empty.
QJsonObject read(const QString &address, const QString &command, const QString &parameter)
{
    QJsonObject request{{QStringLiteral("cmd"), command}};
    if (!parameter.isEmpty())
        request.insert(QStringLiteral("param"), parameter);
    const QJsonObject reply = MinerRpc::request(address, MinerRpc::framedPort, request, timeoutMs);
    // An absent "code" yields an undefined value, so an empty reply from a failed exchange ends
    // here as well, as does a code sent as text.
    const QJsonValue code = reply.value(QLatin1String("code"));
    if (!code.isDouble() || code.toDouble() != 0.0)
        return {};
    if (reply.contains(QLatin1String("desc")) && reply.value(QLatin1String("desc")).toString() != command)
        return {};
    // A "msg" that is no object turns into an empty one, which reduce treats as a failed read.
    return reply.value(QLatin1String("msg")).toObject();
}

bool canonical(const QString &address)
{
    const QHostAddress host(address);
    return host.protocol() == QAbstractSocket::IPv4Protocol && host.toString() == address;
}

// Trimming serves the test alone: blanks around a user name or password are kept and sent as
// stored.
bool validLogin(const Login &login)
{
    const QChar nul(u'\0');
    return !login.user.trimmed().isEmpty() && !login.password.trimmed().isEmpty() && !login.user.contains(nul)
        && !login.password.contains(nul);
}

bool steadyMode(const QString &mode)
{
    const QString m = mode.toLower();
    return m == QLatin1String("low") || m == QLatin1String("normal") || m == QLatin1String("high");
}

// Session statuses and send results as results.
int mapped(int code)
{
    // Serves both the session's status and the result of send. A code not listed ends as
    // unconfirmed, so an unfamiliar outcome is not reported as accepted.
    switch (code) {
    case WhatsMinerApi::WriteSession::accepted:
        return accepted;
    case WhatsMinerApi::WriteSession::unusable:
        return unavailable;
    case WhatsMinerApi::WriteSession::writesOff:
        return apiWritesOff;
    case WhatsMinerApi::WriteSession::credentialsRefused:
        return credentials;
    case WhatsMinerApi::WriteSession::minerError:
        return rejected;
    default:
        return unconfirmed;
    }
}

// The first text among the keys of object, or empty.
QString firstText(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    // The order of the keys is their priority. A text value ends the search even when it is empty.
    for (const char *key : keys) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isString())
            return value.toString();
    }
    return {};
}

// The checks on the stored reading alone (nothing is sent); 0 when they pass.
int checkReading(const Device &device, const Login &login, int target, int reference, const QString &mac,
                 const QString &hardware)
{
    // The tests go from identity through reachability, API permission and login to state and
    // numbers, so the caller gets the most basic obstacle when several apply.
    if (!WhatsMinerApi::isLocalIpv4(device.ip) || !canonical(device.ip) || device.brand != QLatin1String("WhatsMiner")
        || mac.isEmpty() || !hardwarePattern().match(hardware).hasMatch())
        return changed;
    if (!device.online || !versionPattern().match(device.apiVersion).hasMatch())
        return unavailable;
    if (device.apiSwitch != 1)
        return apiWritesOff;
    if (!validLogin(login))
        return credentials;
    if (device.retried || device.webOnly || !steadyMode(device.mode))
        return notSettled;
    const double w = device.watts;
    // isfinite is needed before the cast below: a NaN would pass both range comparisons, and
    // converting it to int is undefined.
    if (!std::isfinite(w) || w <= 0 || w > maxWatts || reference < 1 || reference > maxWatts)
        return invalid;
    // Rounds half up. The two lower bounds below are 90 % of p and 80 % of the reference, rounded
    // up by adding 9 before the division. With w = 3400.4 and reference 4000, p is 3400 and the
    // bounds are 3060 and 3200, so targets from 3200 to 3399 pass. Since the reference is at least
    // 1, a passing target is at least 1.
    const int p = int(std::floor(w + 0.5));
    if (target >= p || target < (9 * p + 9) / 10 || target < (8 * reference + 9) / 10)
        return invalid;
    return accepted;
}

// Confirms that the miner now answering at the address is the one in the reading. The firmware is
// compared only when the reading has one; MAC, model and API version must match in each case.
int checkInfo(const Device &device, const QJsonObject &info, const QString &mac, const QString &hardware)
{
    const QJsonObject miner = info.value(QLatin1String("miner")).toObject();
    const QJsonObject system = info.value(QLatin1String("system")).toObject();
    const QString version = firstText(system, {"api", "api-version"});
    const QString firmware = firstText(system, {"fwversion", "firmware", "firmware-version", "version"});
    const QString freshMac = info.value(QLatin1String("network")).toObject().value(QLatin1String("mac")).toString();
    if (Telemetry::normalizeMac(freshMac) != mac || model(miner.value(QLatin1String("type")).toString()) != hardware
        || version != device.apiVersion || (!device.firmware.isEmpty() && firmware != device.firmware))
        return changed;
    if (WhatsMinerApi::apiSwitch(info) != 1)
        return apiWritesOff;
    if (!enabled(miner.value(QLatin1String("working"))))
        return notSettled;
    return accepted;
}

int checkSetting(const Device &device, const QJsonObject &setting, int target)
{
    if (setting.value(QLatin1String("power-mode")).toString().toLower() != device.mode.toLower())
        return notSettled;
    // Either key may be absent and is then skipped; when both are present, both must pass.
    for (const char *key : {"power", "power-limit"}) {
        if (!setting.contains(QLatin1String(key)))
            continue;
        const QJsonValue value = setting.value(QLatin1String(key));
        const double d = value.toDouble();
        // Anything but a whole number becomes -1 and is refused. With target 3060, a limit of 3060
        // is refused because it leaves nothing to lower, while 3061 and 0 pass.
        const double limit = value.isDouble() && std::isfinite(d) && d == std::floor(d) ? d : -1;
        if (limit < 0 || (limit != 0 && limit <= target))
            return notSettled;
    }
    return accepted;
}

int checkStatus(const Device &device, const QJsonObject &summary, int target)
{
    // A miner that had run for 600 or more at the reading must still show that now, so a restart
    // in between is noticed; a missing "elapsed" reads as -1 and fails too.
    if (device.uptime >= 600 && number(summary, "elapsed") < 600)
        return notSettled;
    const double present = number(summary, "power-realtime");
    if (!enabled(summary.value(QLatin1String("up-freq-finish"))) || !std::isfinite(present) || present > maxWatts
        || present <= target)
        return notSettled;
    const double p = std::floor(device.watts + 0.5);
    // Allows 3 % between the fresh and the stored power without dividing: for p = 3400 a
    // difference of 102 W passes and 103 W does not.
    if (std::fabs(present - p) * 100 > 3 * p)
        return notSettled;
    return accepted;
}

} // namespace

int reduce(const Device &device, const Login &login, int target, int reference)
{
    const QString mac = Telemetry::normalizeMac(device.mac);
    const QString hardware = model(device.model);
    // accepted is 0, so the condition holds just for a failure, whose code is passed straight to
    // the caller.
    if (const int result = checkReading(device, login, target, reference, mac, hardware))
        return result;

    const QJsonObject info = read(device.ip, QStringLiteral("get.device.info"), QStringLiteral("network,system,miner"));
    if (info.isEmpty())
        return unavailable;
    if (const int result = checkInfo(device, info, mac, hardware))
        return result;

    const QJsonObject setting = read(device.ip, QStringLiteral("get.miner.setting"), QString());
    if (setting.isEmpty())
        return unavailable;
    if (const int result = checkSetting(device, setting, target))
        return result;

    const QJsonObject summary =
        read(device.ip, QStringLiteral("get.miner.status"), QStringLiteral("summary")).value(QLatin1String("summary")).toObject();
    if (summary.isEmpty())
        return unavailable;
    if (const int result = checkStatus(device, summary, target))
        return result;

    // Constructed only after every check has passed. Its v3 flag is tested before its status, so a
    // session of another kind ends as unavailable whatever its status says.
    const WhatsMinerApi::WriteSession session(device.ip, login.user, login.password);
    if (!session.v3)
        return unavailable;
    if (session.status != WhatsMinerApi::WriteSession::ready)
        return mapped(session.status);
    return mapped(session.send(QStringLiteral("set.miner.power"), QJsonValue(target), QString(), QJsonObject(), timeoutMs));
}

} // namespace WattCommand
