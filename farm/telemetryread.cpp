/*
 * Runs the whole exchange with one miner and turns it into a Device. A Packets object gathers the
 * replies and is decoded again along the way, because the brand, model and gaps found so far
 * decide which request comes next. read lets collect query the TCP ports, checks the identity,
 * then adds mining state and board recovery for a WhatsMiner or the web pages for an Antminer. The
 * identity check precedes the web login, so a miner already found to differ is not sent the
 * password. A last decode builds the result, so values from earlier Devices survive only where
 * they are copied over.
 */
#include "telemetryread.h"

#include "antminerhttp.h"
#include "minerhealth.h"
#include "minerrpc.h"
#include "nettables.h"
#include "telemetryreaders.h"
#include "whatsminerapi.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>

namespace Telemetry {
namespace {

using MinerRpc::apiPort;
constexpr quint16 v3Port = MinerRpc::framedPort;
constexpr int knownTimeoutMs = 2600;
constexpr int usualTimeoutMs = 1800;
// Applies to 4028 requests once one of them went unanswered and nothing has replied yet, so an
// address without a miner costs little time.
constexpr int silentTimeoutMs = 500;
constexpr int recoveryTimeoutMs = 2200;
constexpr unsigned long recoveryPauseMs = 550;

// Brand names are compared exactly, case included, with Device::brand and the expected brand, so
// these spellings must match the ones decode sets.
const QString antminer = QStringLiteral("Antminer");
const QString whatsminer = QStringLiteral("WhatsMiner");

Device bare(const QString &address)
{
    Device device;
    device.ip = address;
    return device;
}

// A CGMiner-style request: the command under "command", or under "cmd" in the cmd form.
QJsonObject plain(const QString &command, bool cmdForm)
{
    QJsonObject request;
    request.insert(cmdForm ? QStringLiteral("cmd") : QStringLiteral("command"), command);
    return request;
}

// An API v3 request; the parameter only when there is one.
QJsonObject modernRequest(const QString &command, const QString &parameter)
{
    QJsonObject request{{QStringLiteral("cmd"), command}};
    if (!parameter.isEmpty())
        request.insert(QStringLiteral("param"), parameter);
    return request;
}

QJsonObject macRequest()
{
    return {{QStringLiteral("cmd"), QStringLiteral("get_miner_info")}, {QStringLiteral("info"), QStringLiteral("mac")}};
}

// An error reply counts as no summary: legacy gives null for it and first turns that into an empty
// object.
bool hasSummary(const QJsonObject &reply)
{
    return !detail::first(detail::legacy(reply, "SUMMARY")).isEmpty();
}

// A negative rate means unset and gives an empty text; 95.5 gives "95.5 TH/s".
QString rateText(double rate)
{
    return rate >= 0 ? QString::number(rate, 'g', 10) + QStringLiteral(" TH/s") : QString();
}

// A page's status as the read judges it: a reply cut short by the time-out or the size cap
// is no answer, whatever status its headers had.
int settled(const AntminerHttp::Response &page)
{
    return page.cut ? 0 : page.status;
}

} // namespace

namespace detail {

Packets collect(const QString &address, const Transport &transport)
{
    Packets p;
    bool cmdForm = false; // the later CGMiner requests use "cmd" instead of "command"
    bool tcp = false;     // the TCP API answered
    bool asked = false;   // get_version was sent
    const auto api = [&](const QString &command, bool form) { return transport(apiPort, plain(command, form)); };
    const auto v3 = [&](const QString &command, const QString &parameter) {
        return transport(v3Port, modernRequest(command, parameter));
    };

    p.summary = api(QStringLiteral("summary"), false);
    p.stats = api(QStringLiteral("stats"), false);
    Device d;
    if (!hasSummary(p.summary)) {
        d = decode(address, p);
        // The stats reply alone may already show an Antminer, and then the other form is not
        // tried. If the retry brings no summary either, the first reply stays, so p.summary and
        // cmdForm keep matching.
        if (d.brand != antminer) {
            const QJsonObject reply = api(QStringLiteral("summary"), true);
            if (hasSummary(reply)) {
                p.summary = reply;
                cmdForm = true;
            }
        }
    }

    // A non-empty reply is enough, even an error, since it proves that something speaks the
    // protocol on this port.
    if (!p.summary.isEmpty() || !p.stats.isEmpty()) {
        tcp = true;
        d = decode(address, p);
        if (d.brand != antminer) {
            p.devDetails = api(QStringLiteral("devdetails"), cmdForm);
            d = decode(address, p);
        }
        // "version" goes out under "command" and get_version under "cmd", whatever cmdForm says.
        // The new decode may reveal a WhatsMiner, hence the brand test inside; asked keeps
        // get_version from being sent twice.
        if (!d.online || d.brand == QLatin1String("CGMiner")) {
            p.version = api(QStringLiteral("version"), false);
            d = decode(address, p);
            if (d.brand == whatsminer) {
                p.getVersion = api(QStringLiteral("get_version"), true);
                asked = true;
            }
        } else if (d.brand == whatsminer) {
            p.getVersion = api(QStringLiteral("get_version"), true);
            asked = true;
        }
    } else {
        d = decode(address, p);
    }

    // A WhatsMiner on API 2.x that already gave its rates is not asked the v3 commands.
    static const QRegularExpression v2Version(QStringLiteral("^2\\.\\d+(?:\\.\\d+)?$"));
    // Stays empty when get_version was not sent or failed, which makes v2Only false. "2.0.5"
    // matches the pattern, "3.0.1" does not.
    const QString apiVersion = text(legacy(p.getVersion, "").toObject(), {"api_ver"});
    // A model equal to the brand name says nothing about the real model, so such a miner is still
    // asked over v3.
    const bool v2Only = d.brand == whatsminer && d.model != d.brand && (d.rate >= 0 || d.rateAverage >= 0)
                        && v2Version.match(apiVersion).hasMatch();

    if (!v2Only && (!d.online || d.brand == whatsminer || d.brand == QLatin1String("CGMiner"))) {
        p.deviceInfo = v3(QStringLiteral("get.device.info"), QStringLiteral("miner"));
        QJsonObject info = modern(p.deviceInfo);
        // A "code" key marks a v3 reply even if the code is an error. Without the key the
        // remaining v3 requests are skipped, which saves a time-out for each of them.
        if (p.deviceInfo.contains(QLatin1String("code"))) {
            const QString summary = QStringLiteral("summary");
            p.minerStatus = v3(QStringLiteral("get.miner.status"), QStringLiteral("summary+pools"));
            // When the combined section request gives no summary, the plain one is tried; its
            // reply is taken only if it has one, so pools from the first reply are not lost for
            // nothing.
            if (modern(p.minerStatus).value(summary).toObject().isEmpty()) {
                const QJsonObject reply = v3(QStringLiteral("get.miner.status"), summary);
                if (!modern(reply).value(summary).toObject().isEmpty())
                    p.minerStatus = reply;
            }
            // info is a copy, so sections added here reach decode through the write back into
            // "msg" below.
            const auto extend = [&](const QString &section) {
                const QJsonValue value = modern(v3(QStringLiteral("get.device.info"), section)).value(section);
                if (value.isObject())
                    info.insert(section, value);
            };
            if (d.mac.isEmpty() && !info.contains(QLatin1String("network")))
                extend(QStringLiteral("network"));
            if (!info.contains(QLatin1String("system")))
                extend(QStringLiteral("system"));
            if (!info.isEmpty())
                p.deviceInfo.insert(QStringLiteral("msg"), info);
            if (!modern(p.minerStatus).contains(QLatin1String("edevs")))
                p.edevs = v3(QStringLiteral("get.miner.status"), QStringLiteral("edevs"));
            // d still dates from before the v3 requests, so this tests the mode as the 4028
            // replies gave it.
            if (d.mode.isEmpty())
                p.minerSetting = v3(QStringLiteral("get.miner.setting"), QString());
            // With no TCP API the later "pools" request is not sent, so the v3 list is wrapped
            // under "POOLS" to give decode the same shape.
            if (!tcp && !modern(p.minerStatus).contains(QLatin1String("pools"))) {
                const QString pools = QStringLiteral("pools");
                const QJsonValue list = modern(v3(QStringLiteral("get.miner.status"), pools)).value(pools);
                if (list.isArray())
                    p.pools = QJsonObject{{QStringLiteral("POOLS"), list}};
            }
        }
        d = decode(address, p);
    }

    // d.online may come from v3 alone, so tcp is tested too before more 4028 requests are spent.
    if (d.online && tcp) {
        p.pools = api(QStringLiteral("pools"), cmdForm);
        if (d.brand != antminer)
            p.devs = api(QStringLiteral("devs"), cmdForm);
        if (d.brand == whatsminer) {
            if (d.mac.isEmpty())
                p.minerInfo = transport(apiPort, macRequest());
            if (d.watts < 0)
                p.psu = api(QStringLiteral("get_psu"), true);
            if (!asked && (d.firmware.isEmpty() || d.apiVersion.isEmpty() || d.platform.isEmpty()))
                p.getVersion = api(QStringLiteral("get_version"), true);
        }
    }
    return p;
}

// Returns true only when packets was replaced. The caller must have decoded device from these same
// packets, since its brand, mode, MAC and boards decide whether a retry makes sense at all.
bool recoverBoards(Packets &packets, const Device &device, const QString &expectedMac, const Transport &transport)
{
    const QString expected = normalizeMac(expectedMac);
    if (!device.online || device.brand != whatsminer || device.mode == QLatin1String("Off")
        || device.mode == QLatin1String("Sleep") || !device.health.boards.isEmpty() || expected.isEmpty()
        || !(device.mac.isEmpty() || device.mac == expected))
        return false;

    // A missing "code" is not a number and so selects the 4028 path, as does any code other than
    // 0.
    const QJsonValue code = packets.deviceInfo.value(QLatin1String("code"));
    const bool v3 = code.isDouble() && code.toDouble() == 0;
    // The new board list goes into a copy, so a failed attempt leaves the caller's packets
    // unchanged.
    Packets copy = packets;
    if (v3) {
        const QJsonObject network
            = modern(transport(v3Port, modernRequest(QStringLiteral("get.device.info"), QStringLiteral("network"))))
                  .value(QLatin1String("network"))
                  .toObject();
        // expected is not empty here, so a missing or malformed MAC also fails the comparison and
        // ends the attempt.
        if (normalizeMac(text(network, {"mac"})) != expected)
            return false;
        copy.edevs = transport(v3Port, modernRequest(QStringLiteral("get.miner.status"), QStringLiteral("edevs")));
    } else {
        const QJsonObject info = legacy(transport(apiPort, macRequest()), "").toObject();
        if (normalizeMac(text(info, {"mac"})) != expected)
            return false;
        copy.devs = transport(apiPort, plain(QStringLiteral("devs"), true));
    }
    if (decode(device.ip, copy).health.boards.isEmpty())
        return false;
    packets = copy;
    return true;
}

Device read(const QString &address, const Login &web, const QMap<QString, Login> &profiles,
            const QString &expectedMac, const QString &expectedBrand, const Rpc &rpc)
{
    // The text must be a local IPv4 address in exactly the form QHostAddress writes back; other
    // spellings of the same address are refused before any request.
    const QHostAddress host(address);
    if (!WhatsMinerApi::isLocalIpv4(address) || host.toString() != address)
        return bare(address);
    const QString expected = normalizeMac(expectedMac);
    // An expected MAC that cannot be parsed stops the read instead of being treated as no
    // expectation, which would skip the identity check.
    if (!expectedMac.isEmpty() && expected.isEmpty())
        return bare(address);

    bool answered = false; // some request had a reply
    bool silent = false;   // some request on 4028 had none
    // Picks the time-out from the history of this read. With no expected MAC, an unanswered
    // "summary" takes up to 1800 ms and the next 4028 request 500 ms, while 4433 keeps 1800 ms;
    // any reply restores 1800 ms. A known MAC gets 2600 ms throughout.
    const Transport main = [&](quint16 port, const QJsonObject &request) {
        int timeout = usualTimeoutMs;
        if (!expected.isEmpty())
            timeout = knownTimeoutMs;
        else if (port == apiPort && silent && !answered)
            timeout = silentTimeoutMs;
        const QJsonObject reply = rpc(address, port, request, timeout);
        if (!reply.isEmpty())
            answered = true;
        else if (port == apiPort)
            silent = true;
        return reply;
    };
    const Transport recovery = [&](quint16 port, const QJsonObject &request) {
        return rpc(address, port, request, recoveryTimeoutMs);
    };

    Packets p = collect(address, main);
    Device d = decode(address, p);

    QString mac = d.mac;
    // An offline miner, or one whose replies carry no MAC, can still be identified through the
    // neighbour table.
    if (mac.isEmpty())
        mac = normalizeMac(QString::fromLatin1(Platform::neighbourMac(host).toHex()));

    // Identity: the MAC and brand the caller saw.
    const bool mismatch = !expected.isEmpty()
                          && (mac != expected || (!expectedBrand.isEmpty() && d.online && d.brand != expectedBrand));
    if (mismatch) {
        // An online mismatch keeps its reading, marked unconfirmed with the MAC found, and returns
        // before any login is sent.
        if (!d.online)
            return bare(address);
        d.mac = mac;
        d.access = Device::unconfirmed;
        return d;
    }
    bool webOnly = false; // a known Antminer whose TCP API gave nothing
    if (!d.online) {
        if (expectedBrand != antminer || expected.isEmpty() || mac != expected)
            return bare(address);
        webOnly = true;
    }

    const QString macKey = QStringLiteral("MAC/") + mac.toUpper();
    // A profile stored for this MAC, in upper case behind "MAC/", takes precedence over the
    // general web login.
    const Login login = !mac.isEmpty() && profiles.contains(macKey) ? profiles.value(macKey) : web;

    Device::Access access = Device::notChecked;
    bool retried = false;
    if (d.brand == whatsminer) {
        // If the v3 device info has a "working" entry, decode can use that and the separate state
        // request is saved.
        if (!modern(p.deviceInfo).value(QLatin1String("miner")).toObject().contains(QLatin1String("working")))
            p.stopped = WhatsMinerApi::readMiningState(address, false) == WhatsMinerApi::stopped;
        // d was decoded before p.stopped was set, so the flag is tested on its own. A stopped or
        // switched-off miner is not retried; otherwise the thread sleeps 550 ms before asking
        // again.
        if (!expected.isEmpty() && d.health.boards.isEmpty() && !p.stopped && d.mode != QLatin1String("Off")) {
            QThread::msleep(recoveryPauseMs);
            retried = recoverBoards(p, d, expectedMac, recovery);
        }
    } else if (d.brand == antminer || webOnly) {
        // Zero stands for no request or a reply cut short, and neither leads on to the second
        // page.
        int firstStatus = 0;
        bool asked = false;
        if (!login.user.trimmed().isEmpty() && !login.password.isEmpty()) {
            asked = true;
            const AntminerHttp::Response page
                = AntminerHttp::request(address, login.user, login.password, "/cgi-bin/get_system_info.cgi", {});
            firstStatus = settled(page);
            if (firstStatus == 401 || firstStatus == 403) {
                access = Device::loginRejected;
            } else {
                access = Device::unconfirmed;
                if (firstStatus == 200)
                    p.systemInfo = page.json();
            }
        }
        // The page's own MAC is checked before its data is used. A different one gives up a
        // web-only device and leaves a TCP reading unconfirmed, without the page's values.
        const QString webMac = normalizeMac(text(p.systemInfo, {"macaddr", "mac"}));
        if (!webMac.isEmpty() && !mac.isEmpty() && webMac != mac) {
            if (webOnly)
                return bare(address);
            d.mac = mac;
            d.access = Device::unconfirmed;
            return d;
        }
        // Without a TCP reading the page must prove both the MAC and the Antminer type. No login
        // means an empty page, so that case ends here as well.
        if (webOnly
            && (webMac != expected
                || !text(p.systemInfo, {"minertype"}).startsWith(QLatin1String("Antminer"), Qt::CaseInsensitive)))
            return bare(address);
        // A 404 on the first page still allows the second, since the login was not refused.
        if (asked && (firstStatus == 200 || firstStatus == 404)) {
            const AntminerHttp::Response stats
                = AntminerHttp::request(address, login.user, login.password, "/cgi-bin/stats.cgi", {});
            const int status = settled(stats);
            if (status == 200)
                p.webStats = stats.json();
            if (!p.systemInfo.isEmpty() || !p.webStats.isEmpty())
                access = Device::readable;
            // Tested last so that a refusal here overrides readable, even when the first page gave
            // data.
            if (status == 401 || status == 403)
                access = Device::loginRejected;
        }
    }

    Device done = decode(address, p);
    // The access result is kept on the otherwise bare device, so a rejected login stays visible.
    if (!done.online) {
        Device nothing = bare(address);
        nothing.access = access;
        return nothing;
    }
    done.webOnly = webOnly;
    done.retried = retried;
    done.access = access;
    if (done.mac.isEmpty())
        done.mac = mac;
    // A sleeping miner skips the health check; the address and time are filled in here because
    // check does not run.
    if (done.mode == QLatin1String("Sleep")) {
        done.health.ip = address;
        done.health.checked = QDateTime::currentDateTime();
        return done;
    }
    MinerHealth::Target target;
    target.ip = address;
    target.model = done.model;
    target.rateText = rateText(done.rate);
    // "Sleep" has already returned above, so "Off" is the mode left to pass on as sleeping.
    target.sleeping = done.mode == QLatin1String("Off");
    target.elapsed = done.uptime;
    target.v3 = p.deviceInfo.contains(QLatin1String("code"));
    target.needStats = false;
    done.health = MinerHealth::check(target, done.health);
    return done;
}

} // namespace detail

Device read(const QString &address, const Login &, const Login &web, const QMap<QString, Login> &profiles,
            const QString &expectedMac, const QString &expectedBrand)
{
    return detail::read(address, web, profiles, expectedMac, expectedBrand, MinerRpc::request);
}

} // namespace Telemetry
