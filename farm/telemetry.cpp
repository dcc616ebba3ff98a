#include "telemetry.h"

#include "telemetryreaders.h"
#include "whatsboards.h"
#include "whatsminerapi.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QVariant>

#include <cmath>

namespace Telemetry {

QString normalizeMac(const QString &text)
{
    static const QRegularExpression valid(QStringLiteral(
        "^(?:[a-f0-9]{12}|[a-f0-9]{2}([:-])[a-f0-9]{2}(?:\\1[a-f0-9]{2}){4}|[a-f0-9]{4}(?:\\.[a-f0-9]{4}){2})$"));
    QString mac = text.trimmed().toLower();
    if (!valid.match(mac).hasMatch())
        return {};
    mac.remove(QLatin1Char(':')).remove(QLatin1Char('-')).remove(QLatin1Char('.'));
    if (mac == QLatin1String("000000000000"))
        return {};
    const int firstOctet = mac.left(2).toInt(nullptr, 16);
    if (firstOctet & 1)
        return {};
    return mac;
}

namespace detail {

const std::vector<Slot> &packetSlots()
{
    static const std::vector<Slot> list{
        {"summary", &Packets::summary},
        {"stats", &Packets::stats},
        {"devDetails", &Packets::devDetails},
        {"devs", &Packets::devs},
        {"pools", &Packets::pools},
        {"minerInfo", &Packets::minerInfo},
        {"psu", &Packets::psu},
        {"getVersion", &Packets::getVersion},
        {"deviceInfo", &Packets::deviceInfo},
        {"minerStatus", &Packets::minerStatus},
        {"minerSetting", &Packets::minerSetting},
        {"systemInfo", &Packets::systemInfo},
        {"webStats", &Packets::webStats},
        {"edevs", &Packets::edevs},
        {"version", &Packets::version},
    };
    return list;
}

QJsonValue legacy(const QJsonObject &reply, const char *name)
{
    const QString key = QLatin1String(name);
    const QJsonValue status = reply.value(QLatin1String("STATUS"));
    if (status.isString()) {
        if (status.toString() != QLatin1String("S"))
            return QJsonValue(QJsonValue::Null);
        const QJsonValue msg = reply.value(QLatin1String("Msg"));
        if (number(reply.value(QLatin1String("Code"))) == 131 && msg.isObject() && msg.toObject().contains(key))
            return msg.toObject().value(key);
        if (msg.isObject() || msg.isArray())
            return msg;
    }
    if (first(status).value(QLatin1String("STATUS")).toString() == QLatin1String("E"))
        return QJsonValue(QJsonValue::Null);
    return reply.value(key);
}

QJsonObject modern(const QJsonObject &reply)
{
    if (number(reply.value(QLatin1String("code"))) != 0)
        return {};
    return reply.value(QLatin1String("msg")).toObject();
}

} // namespace detail

namespace {

using namespace detail;

const QString antminer = QStringLiteral("Antminer");
const QString whatsminer = QStringLiteral("WhatsMiner");
const QString avalon = QStringLiteral("Avalon");
const QString cgminer = QStringLiteral("CGMiner");

bool startsWith(const QString &text, const char *prefix)
{
    return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

bool resting(const QString &mode)
{
    return mode == QLatin1String("Off") || mode == QLatin1String("Sleep");
}

// The replies' parts that several steps of decoding look at.
struct Working {
    QJsonObject summary;
    QJsonArray stats;
    QJsonObject details;
    QJsonObject v3Info;
    QJsonObject v3Miner;
    QJsonObject v3Status;
    QJsonObject v3Summary;
    QJsonObject version;
    QJsonArray devs;
    QString statsType;
    QString mmText;
    QString modelText;
    QString identity;
    QString versionType;
    QString webType;
};

Working prepare(const Packets &p)
{
    Working w;
    w.summary = first(legacy(p.summary, "SUMMARY"));
    w.stats = rows(legacy(p.stats, "STATS"));
    w.details = first(legacy(p.devDetails, "DEVDETAILS"));
    w.v3Info = modern(p.deviceInfo);
    w.v3Miner = w.v3Info.value(QLatin1String("miner")).toObject();
    w.v3Status = modern(p.minerStatus);
    w.v3Summary = w.v3Status.value(QLatin1String("summary")).toObject();
    w.version = first(legacy(p.version, "VERSION"));
    w.devs = rows(legacy(p.devs, "DEVS"));

    for (const QJsonValue &row : std::as_const(w.stats)) {
        const QJsonObject object = row.toObject();
        if (w.statsType.isEmpty())
            w.statsType = text(object, {"Type"});
        const QJsonValue mm = object.value(QLatin1String("MM ID0"));
        if (w.mmText.isEmpty() && mm.isString())
            w.mmText = mm.toString();
    }
    w.modelText = text(w.details, {"Model", "model"});
    if (w.modelText.isEmpty())
        w.modelText = text(w.summary, {"Model", "Miner Type"});

    const QStringList descriptions{text(p.summary, {"Description"}), text(p.stats, {"Description"}),
        text(first(p.summary.value(QLatin1String("STATUS"))), {"Description"}),
        text(first(p.stats.value(QLatin1String("STATUS"))), {"Description"})};
    w.identity = QStringList{w.statsType, descriptions.join(QLatin1Char(' ')), text(w.details, {"Name"}),
        text(w.details, {"Driver"}), w.modelText}
                     .join(QLatin1Char(' '))
                     .toLower();
    w.versionType = text(w.version, {"Type"});
    w.webType = text(p.systemInfo, {"minertype"});
    return w;
}

bool isWhatsMiner(const Working &w)
{
    static const QRegularExpression wmModel(QStringLiteral("^M\\d\\d[A-Za-z0-9+_-]*$"),
        QRegularExpression::CaseInsensitiveOption);
    for (const char *word : {"whatsminer", "btminer", "microbt", "bitmicro"}) {
        if (w.identity.contains(QLatin1String(word)))
            return true;
    }
    if (!w.v3Miner.isEmpty() && w.v3Miner.contains(QLatin1String("working")) && w.v3Miner.contains(QLatin1String("type")))
        return true;
    if (w.v3Summary.contains(QLatin1String("hash-average")) || w.v3Summary.contains(QLatin1String("hash-realtime")))
        return true;
    return w.summary.contains(QLatin1String("Power Mode"))
        && (w.summary.contains(QLatin1String("Fan Speed In")) || w.summary.contains(QLatin1String("CB Platform"))
            || wmModel.match(w.modelText).hasMatch());
}

void identify(Device &d, const Working &w, const QRegularExpression &antType)
{
    if (antType.match(w.statsType).hasMatch()) {
        d.brand = antminer;
        d.model = branded(d.brand, w.statsType);
    } else if (isWhatsMiner(w)) {
        d.brand = whatsminer;
        QString model = w.modelText;
        if (model.compare(whatsminer, Qt::CaseInsensitive) == 0)
            model.clear();
        if (model.isEmpty())
            model = text(w.v3Miner, {"type"});
        if (model.isEmpty() && startsWith(w.statsType, "WhatsMiner"))
            model = w.statsType;
        d.model = branded(d.brand, model);
    } else if (!w.mmText.isEmpty() || w.identity.contains(QLatin1String("avalon"))) {
        d.brand = avalon;
        d.model = branded(d.brand, w.modelText.isEmpty() ? w.statsType : w.modelText);
    } else {
        d.brand = cgminer;
        d.model = branded(d.brand, w.statsType.isEmpty() ? w.modelText : w.statsType);
    }
}

double rateFromGh(const QString &value)
{
    const double gh = number(QJsonValue(value.trimmed()));
    return gh >= 0 ? gh / 1000 : -1;
}

// The bracketed key-value pairs of an Avalon's "MM ID" status text.
void parseAvalon(Device &d, const QString &mm)
{
    static const QRegularExpression pairs(QStringLiteral("(?:^|\\s)([A-Za-z0-9]+)\\[([^\\]]{1,120})\\]"));
    QJsonArray temperatures;
    QJsonArray fans;
    QRegularExpressionMatchIterator it = pairs.globalMatch(mm);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString key = match.captured(1);
        const QString value = match.captured(2);
        if (key == QLatin1String("Ver")) {
            d.firmware = value;
            if (d.model == d.brand)
                d.model = d.model + QLatin1Char(' ') + value.section(QLatin1Char('-'), 0, 0);
        } else if (key == QLatin1String("GHSspd")) {
            if (d.rate < 0)
                d.rate = rateFromGh(value);
        } else if (key == QLatin1String("GHSavg")) {
            if (d.rateAverage < 0)
                d.rateAverage = rateFromGh(value);
        } else if (key == QLatin1String("MTavg")) {
            const QStringList parts = value.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (const QString &part : parts)
                temperatures.append(part);
        } else if (key.size() == 4 && key.startsWith(QLatin1String("Fan")) && key.at(3).isDigit()) {
            fans.append(value);
        }
    }
    if (d.fans.isEmpty())
        d.fans = sensorList(fans, 50000);
    if (d.temperatures.isEmpty())
        d.temperatures = sensorList(temperatures, 200);
}

// "0" is the normal work mode of an Antminer's "miner-mode", "1" its sleep.
QString antminerMode(const QString &flag)
{
    if (flag == QLatin1String("0"))
        return QStringLiteral("Normal");
    if (flag == QLatin1String("1"))
        return QStringLiteral("Sleep");
    return {};
}

void decodeAntminer(Device &d, const Packets &p, const Working &w)
{
    const QJsonObject &web = p.systemInfo;
    if (startsWith(w.webType, "Antminer"))
        d.model = branded(d.brand, w.webType);
    if (d.mac.isEmpty())
        d.mac = normalizeMac(text(web, {"macaddr", "mac"}));
    if (d.firmware.isEmpty())
        d.firmware = text(web, {"system_filesystem_version", "system_logic_version", "bmminer_version"});
    d.platform = text(web, {"platform", "system_platform"});
    d.controlBoard = text(web, {"control_board", "control_board_version", "ant_hwv"});
    d.hashBoard = text(web, {"hash_board", "hash_board_version"});
    d.apiVersion = text(web, {"api_version", "api_ver"});
    if (d.apiVersion.isEmpty())
        d.apiVersion = text(w.version, {"API"});

    const QJsonArray webRows = rows(legacy(p.webStats, "STATS"));
    const double webScale = statedScale(webRows);
    for (const QJsonValue &rowValue : webRows) {
        const QJsonObject row = rowValue.toObject();
        readMeasures(d, row, webScale);
        if (d.fans.isEmpty())
            d.fans = sensorList(row.value(QLatin1String("fan")).toArray(), 50000);
        const QString mode = antminerMode(text(row, {"miner-mode"}));
        if (!mode.isEmpty())
            d.mode = mode;
    }
    if (d.mode.isEmpty() && startsWith(d.model, "Antminer S19")) {
        for (const QJsonValue &row : std::as_const(w.stats)) {
            const QString mode = antminerMode(text(row.toObject(), {"miner-mode", "Mode"}));
            if (!mode.isEmpty())
                d.mode = mode;
        }
    }

    MinerHealth::Target target;
    target.ip = d.ip;
    target.model = d.model;
    target.sleeping = resting(d.mode);
    target.elapsed = d.uptime;
    target.v3 = true;
    target.needStats = true;
    d.health = MinerHealth::antminerStats(target, w.stats, webRows);
}

void decodeWhatsMiner(Device &d, const Packets &p, const Working &w)
{
    if (d.mac.isEmpty())
        d.mac = normalizeMac(text(legacy(p.minerInfo, "").toObject(), {"mac"}));
    if (d.mac.isEmpty())
        d.mac = normalizeMac(text(w.v3Info.value(QLatin1String("network")).toObject(), {"mac"}));
    if (d.mode.isEmpty())
        d.mode = mode(text(modern(p.minerSetting), {"power-mode"}));

    const QJsonObject system = w.v3Info.value(QLatin1String("system")).toObject();
    const QJsonObject v2Version = legacy(p.getVersion, "").toObject();
    if (d.firmware.isEmpty())
        d.firmware = text(system, {"fwversion", "firmware", "firmware-version", "version"});
    if (d.firmware.isEmpty())
        d.firmware = text(v2Version, {"fw_ver"});

    d.apiVersion = text(system, {"api", "api-version"});
    d.apiSwitch = std::max(WhatsMinerApi::apiSwitch(w.v3Info), -1);
    if (d.apiVersion.isEmpty())
        d.apiVersion = text(v2Version, {"api_ver"});

    d.platform = text(system, {"platform"});
    if (d.platform.isEmpty())
        d.platform = text(w.summary, {"CB Platform"});
    if (d.platform.isEmpty())
        d.platform = text(v2Version, {"platform"});
    d.controlBoard = text(system, {"control-board-version", "control-board"});
    if (d.controlBoard.isEmpty())
        d.controlBoard = text(w.summary, {"CB Version"});
    d.hashBoard = text(w.v3Miner, {"hash-board", "hash-board-version"});
    if (d.hashBoard.isEmpty())
        d.hashBoard = text(w.summary, {"Hash Board", "HB Version"});

    if (d.watts < 0)
        d.watts = metric(legacy(p.psu, "").toObject(), {"pin"});
    if (p.stopped || w.v3Miner.value(QLatin1String("working")).toVariant().toString() == QLatin1String("false"))
        d.mode = QStringLiteral("Off");

    QJsonArray edevs = rows(modern(p.edevs).value(QLatin1String("edevs")));
    if (edevs.isEmpty())
        edevs = rows(w.v3Status.value(QLatin1String("edevs")));
    const double boardNum = metric(w.v3Miner, {"board-num"});
    const int expected = boardNum > 0 && boardNum <= 32 ? int(boardNum) : -1;
    whatsBoards(d, w.devs, edevs, w.summary, w.v3Summary, expected);
}

} // namespace

Device decode(const QString &ip, const Packets &p)
{
    static const QRegularExpression antType(QStringLiteral("^Antminer(?:\\s|$)"), QRegularExpression::CaseInsensitiveOption);

    Device d;
    d.ip = ip;
    Working w = prepare(p);
    // The identity keeps the stats type as the replies gave it.
    if (w.statsType.isEmpty() && antType.match(w.versionType).hasMatch())
        w.statsType = w.versionType;
    if (w.statsType.isEmpty() && antType.match(w.webType).hasMatch())
        w.statsType = w.webType;

    identify(d, w, antType);

    if (d.brand == whatsminer) {
        d.rate = metric(w.v3Summary, {"hash-realtime", "hash-1min"});
        d.rateAverage = metric(w.v3Summary, {"hash-average"});
        d.watts = metric(w.v3Summary, {"power-realtime"});
        if (d.mode.isEmpty())
            d.mode = mode(text(w.summary, {"Power Mode"}));
    }
    // Each reply's rates are read in the unit that reply states.
    const double statsScale = statedScale(w.stats);
    for (const QJsonValue &row : std::as_const(w.stats))
        readMeasures(d, row.toObject(), statsScale);
    readMeasures(d, w.summary);
    readMeasures(d, w.v3Summary);

    if (!w.mmText.isEmpty())
        parseAvalon(d, w.mmText);

    if (d.brand == antminer)
        decodeAntminer(d, p, w);
    else if (d.brand == whatsminer)
        decodeWhatsMiner(d, p, w);

    if (resting(d.mode))
        d.rate = 0;
    if (d.temperatures.isEmpty()) {
        QJsonArray candidates;
        for (const QJsonValue &row : std::as_const(w.devs))
            candidates.append(row.toObject().value(QLatin1String("Temperature")));
        d.temperatures = sensorList(candidates, 200);
    }
    if (d.temperatures.isEmpty())
        d.temperatures = sensorList(w.v3Summary.value(QLatin1String("board-temperature")).toArray(), 200);
    if (d.temperatures.isEmpty())
        d.temperatures = sensorList(QJsonArray{w.summary.value(QLatin1String("Temperature"))}, 200);

    readPool(d, rows(legacy(p.pools, "POOLS")));
    if (d.pool.isEmpty())
        readPool(d, w.v3Status.value(QLatin1String("pools")).toArray());

    d.online = d.rate >= 0 || d.rateAverage >= 0 || !w.mmText.isEmpty();
    if (!d.online && d.brand == antminer)
        d.online = antType.match(w.webType).hasMatch() || antType.match(w.versionType).hasMatch();
    if (!d.online && d.brand != cgminer)
        d.online = !w.stats.isEmpty() || !w.summary.isEmpty() || !w.v3Miner.isEmpty() || !w.details.isEmpty();
    if (!d.online) {
        d.brand.clear();
        d.model.clear();
    }
    return d;
}

} // namespace Telemetry
