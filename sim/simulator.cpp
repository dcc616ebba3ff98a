/*
 * Turns a JSON description of miners into simulated devices and runs network listeners for them.
 * ConfigReader walks the configuration top down and applies each part to the Simulator as it goes,
 * stopping at the first error. The Simulator owns the miners, web panels, write APIs and extra
 * handlers; start() wires them together by address, builds the listeners and opens them, and
 * stop() takes only the listeners down, so the same setup can be started again. Observers and
 * extra handlers are stored and take effect at the next start(). Request fields shown to the web
 * observer first pass through a filter that masks values by field name.
 */
#include "simulator.h"

#include "luciaccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace Sim {
namespace {

// Reads configuration objects; the first error wins and ends the reading.
class ConfigReader {
public:
    // Holds the simulator by reference, so the reader must not outlive it. baseDir is the folder
    // against which relative profile and file names in the configuration are resolved.
    ConfigReader(Simulator &sim, QString baseDir)
        : m_sim(sim)
        , m_baseDir(std::move(baseDir))
    {
    }

    // Applies entries in array order while reading them. When one fails, what was applied before
    // it stays in the simulator; nothing is rolled back.
    bool read(const QJsonObject &config)
    {
        if (!known(config, {QStringLiteral("miners")}, QStringLiteral("configuration")))
            return false;
        // A missing "miners", or one that is not an array, reads as an empty array, so the
        // configuration is then accepted and adds nothing.
        const QJsonArray miners = config.value(QLatin1String("miners")).toArray();
        for (const QJsonValue &entry : miners) {
            // An entry that is not an object becomes an empty one here and is then refused for its
            // missing address.
            if (!readMiner(entry.toObject()))
                return false;
        }
        return true;
    }

    // Empty until something fails; configure() copies it out when read() returns false.
    QString error;

private:
    // Returns false in every case, so that a reader can record its message and give up in one
    // statement: return fail(...).
    bool fail(const QString &why)
    {
        // A later message does not replace the first, which names the place where reading went
        // wrong.
        if (error.isEmpty())
            error = why;
        return false;
    }

    // Each reader calls this before using its object, so a misspelt key is an error and not a
    // silently ignored setting: "adress" in a miner entry gives: miner: unknown key "adress". It
    // checks names only; a value of the wrong type falls back to a default in most readers.
    bool known(const QJsonObject &object, const QSet<QString> &keys, const QString &what)
    {
        for (auto it = object.begin(); it != object.end(); ++it) {
            // The two-argument form of arg() fills both places in one pass, so a "%1" or "%2"
            // inside the configuration's own text is not expanded.
            if (!keys.contains(it.key()))
                return fail(QStringLiteral("%1: unknown key \"%2\"").arg(what, it.key()));
        }
        return true;
    }

    // The base differs by caller: the configuration's folder for a miner entry, the profile's own
    // folder for what a profile names.
    QString resolve(const QString &name, const QString &base) const
    {
        if (QFileInfo(name).isAbsolute())
            return name;
        return QDir(base).filePath(name);
    }

    // Leaves *out untouched when the file cannot be opened, and records the path with the system's
    // reason.
    bool readFile(const QString &path, QByteArray *out)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        *out = file.readAll();
        return true;
    }

    // The order of the steps matters: the profile comes first so that the entry's own "web" and
    // "ports" can override it, and "write" comes before "power", which looks up the write API by
    // address and fails without one.
    bool readMiner(const QJsonObject &entry)
    {
        if (!known(entry,
                   {QStringLiteral("address"), QStringLiteral("profile"), QStringLiteral("ports"), QStringLiteral("write"),
                    QStringLiteral("power"), QStringLiteral("luci"), QStringLiteral("web")},
                   QStringLiteral("miner")))
            return false;
        const QString address = entry.value(QLatin1String("address")).toString();
        if (address.isEmpty())
            return fail(QStringLiteral("miner: \"address\" missing"));
        // This prefix grows on the way down, so a message deep in the tree reads like "miner A
        // port 4028 reply X: ...".
        const QString where = QStringLiteral("miner ") + address;
        // Returns the existing miner when the address was seen before, so two entries with one
        // address configure the same miner.
        Miner &miner = m_sim.addMiner(address);
        const QString profile = entry.value(QLatin1String("profile")).toString();
        if (!profile.isEmpty() && !readProfile(miner, profile, where))
            return false;
        if (entry.contains(QLatin1String("web"))
            && !readWeb(address, entry.value(QLatin1String("web")).toObject(), m_baseDir, where))
            return false;
        if (!readPorts(miner, entry.value(QLatin1String("ports")).toObject(), m_baseDir, where))
            return false;
        if (entry.contains(QLatin1String("write")) && !readWrite(miner, entry.value(QLatin1String("write")).toObject(), where))
            return false;
        if (entry.contains(QLatin1String("power")) && !readPower(address, entry.value(QLatin1String("power")).toObject(), where))
            return false;
        // The last step decides the result: without "luci" the entry is complete and the call
        // gives true, otherwise readLuci() does.
        return !entry.contains(QLatin1String("luci")) || readLuci(address, entry.value(QLatin1String("luci")).toObject(), where);
    }

    // {"v3": bool, "account": text, "password": text, "writes": bool}
    bool readWrite(Miner &miner, const QJsonObject &spec, const QString &where)
    {
        if (!known(spec, {QStringLiteral("v3"), QStringLiteral("account"), QStringLiteral("password"), QStringLiteral("writes")},
                   where + QStringLiteral(" write")))
            return false;
        // Starts from the defaults of WriteSettings and passes each one back as the fallback, so a
        // key that is missing or of the wrong type leaves its default in place.
        WriteSettings s;
        s.v3 = spec.value(QLatin1String("v3")).toBool(s.v3);
        s.account = spec.value(QLatin1String("account")).toString(s.account);
        s.password = spec.value(QLatin1String("password")).toString(s.password);
        s.writes = spec.value(QLatin1String("writes")).toBool(s.writes);
        m_sim.addWriteApi(miner, s);
        return true;
    }

    // {"watts": n, "settleMs": n, "fault": null, "ignore", "half", "reject", "silent" or "writesOff"}
    // on a miner with a write API: its draw follows the limits it accepts. "reject" answers
    // "set.miner.power" with code -1, "silent" not at all, "writesOff" refuses every write
    // while the switch reads on.
    bool readPower(const QString &address, const QJsonObject &spec, const QString &where)
    {
        const QString what = where + QStringLiteral(" power");
        if (!known(spec, {QStringLiteral("watts"), QStringLiteral("settleMs"), QStringLiteral("fault")}, what))
            return false;
        // The API exists only if this entry, or an earlier one for the same address, had "write".
        WhatsMinerWrite *api = m_sim.writeApi(address);
        if (!api)
            return fail(what + QStringLiteral(": needs \"write\""));
        PowerModel power;
        power.watts = spec.value(QLatin1String("watts")).toInt(0);
        power.settleMs = spec.value(QLatin1String("settleMs")).toInt(power.settleMs);
        const QString fault = spec.value(QLatin1String("fault")).toString();
        // Works on a copy of the current settings because a fault may need to change them:
        // "ignore" and "half" belong to the power model, while "reject", "silent" and "writesOff"
        // are expressed through the write settings.
        WriteSettings s = api->settings();
        if (fault == QLatin1String("ignore") || fault == QLatin1String("half"))
            power.fault = fault;
        else if (fault == QLatin1String("reject"))
            s.errors.insert(QStringLiteral("set.miner.power"), -1);
        else if (fault == QLatin1String("silent"))
            s.silent.insert(QStringLiteral("set.miner.power"));
        else if (fault == QLatin1String("writesOff")) {
            // The switch still reads on; the writes are refused.
            s.writes = false;
            s.systemSwitch = 1;
        }
        else if (!fault.isEmpty())
            return fail(what + QStringLiteral(": unknown fault ") + fault);
        // "watts" has no usable default: left out, it reads as 0 and is refused here. A "settleMs"
        // of 0 is allowed.
        if (power.watts < 1 || power.settleMs < 0)
            return fail(what + QStringLiteral(": \"watts\" above 0 and \"settleMs\" of 0 or more"));
        // Both are handed over only after every check has passed, so a bad "power" object leaves
        // the API as it was.
        api->setSettings(s);
        api->setPower(power);
        return true;
    }

    // {"user": text, "password": text, "key": 0 or 1, "syslogBytes": n, "delayMs": n, "pages": {path: text},
    //  "power": {section: {"checked": n}}, "pools": {section: {pool form}}, "access": {…}}
    bool readLuci(const QString &address, const QJsonObject &spec, const QString &where)
    {
        if (!known(spec,
                   {QStringLiteral("user"), QStringLiteral("password"), QStringLiteral("key"), QStringLiteral("syslogBytes"),
                    QStringLiteral("delayMs"), QStringLiteral("pages"), QStringLiteral("power"), QStringLiteral("pools"),
                    QStringLiteral("access")},
                   where + QStringLiteral(" luci")))
            return false;
        // The panel is added before the rest is checked; on a later error it stays in the
        // simulator with the settings it was created with, since setSettings() is reached only at
        // the end.
        LuciPanel &panel = m_sim.addLuci(address);
        LuciPanel::Settings s = panel.settings();
        s.user = spec.value(QLatin1String("user")).toString(s.user);
        s.password = spec.value(QLatin1String("password")).toString(s.password);
        // The mask keeps the value at 0 or 1 whatever the number given: 2 becomes 0 and 3 becomes
        // 1.
        s.key = spec.value(QLatin1String("key")).toInt(s.key) & 1;
        s.syslogBytes = spec.value(QLatin1String("syslogBytes")).toInt(s.syslogBytes);
        s.delayMs = spec.value(QLatin1String("delayMs")).toInt(s.delayMs);
        const QJsonObject pages = spec.value(QLatin1String("pages")).toObject();
        // Inserted over the pages already in the settings, so a path given here replaces that page
        // and the others stay.
        for (auto it = pages.begin(); it != pages.end(); ++it)
            s.pages.insert(it.key(), it.value().toString().toUtf8());
        const QJsonObject power = spec.value(QLatin1String("power")).toObject();
        for (auto it = power.begin(); it != power.end(); ++it) {
            // Each section starts from a default page, and "checked" replaces its value only when
            // it is a whole number.
            LuciPanel::Power page;
            page.checked = it.value().toObject().value(QLatin1String("checked")).toInt(page.checked);
            s.power.insert(it.key(), page);
        }
        const QJsonObject pools = spec.value(QLatin1String("pools")).toObject();
        for (auto it = pools.begin(); it != pools.end(); ++it) {
            LuciPanel::PoolForm form;
            // Every section gets a fresh form, so nothing carries over from one section to the
            // next.
            if (!readPoolForm(it.value().toObject(), form, where + QStringLiteral(" luci pools ") + it.key()))
                return false;
            s.pools.insert(it.key(), form);
        }
        // Fills s.access inside the local copy; if it fails halfway, the half-filled copy is
        // dropped and the panel never sees it.
        if (spec.contains(QLatin1String("access")) && !readAccess(spec.value(QLatin1String("access")).toObject(), s.access, where))
            return false;
        panel.setSettings(s);
        return true;
    }

    // {"entries": [{"url", "user", "password"}, at most three], "coin": "input" or "select",
    //  "coinValue": text}: the pool form of a section; slots left out are empty.
    bool readPoolForm(const QJsonObject &spec, LuciPanel::PoolForm &form, const QString &what)
    {
        if (!known(spec, {QStringLiteral("entries"), QStringLiteral("coin"), QStringLiteral("coinValue")}, what))
            return false;
        // Without "entries" the form keeps the slots it was constructed with; an empty array, by
        // contrast, clears all three.
        if (spec.contains(QLatin1String("entries"))) {
            const QJsonArray entries = spec.value(QLatin1String("entries")).toArray();
            if (entries.size() > 3)
                return fail(what + QStringLiteral(": at most three \"entries\""));
            // Sets up exactly three empty slots before filling, which makes the index below valid
            // for up to three entries. With one entry given, slot 0 is filled and slots 1 and 2
            // stay empty.
            form.entries = {{}, {}, {}};
            for (int i = 0; i < entries.size(); ++i) {
                const QJsonObject slot = entries.at(i).toObject();
                if (!known(slot, {QStringLiteral("url"), QStringLiteral("user"), QStringLiteral("password")},
                           what + QStringLiteral(" entry")))
                    return false;
                form.entries[i] = {slot.value(QLatin1String("url")).toString().toUtf8(),
                                   slot.value(QLatin1String("user")).toString().toUtf8(),
                                   slot.value(QLatin1String("password")).toString().toUtf8()};
            }
        }
        // An absent "coin" reads as empty text and keeps the form's default kind; other unknown
        // text is an error.
        const QString coin = spec.value(QLatin1String("coin")).toString();
        if (coin == QLatin1String("input"))
            form.coin = LuciPanel::PoolForm::coinInput;
        else if (coin == QLatin1String("select"))
            form.coin = LuciPanel::PoolForm::coinSelect;
        else if (!coin.isEmpty())
            return fail(what + QStringLiteral(": unknown coin ") + coin);
        // The default is held as UTF-8 bytes while the JSON reader works with QString, hence the
        // conversion there and back.
        form.coinValue = spec.value(QLatin1String("coinValue")).toString(QString::fromUtf8(form.coinValue)).toUtf8();
        return true;
    }

    // {"mac", "lanArray", "links", "passwordStyle", "passwordPath", "minLength", "maxLength",
    //  "apiStyle", "apiPath", "apiName", "faults": [{"path", "after", "afterPost", "status", "body"}]}
    bool readAccess(const QJsonObject &spec, AccessPages &a, const QString &where)
    {
        if (!known(spec,
                   {QStringLiteral("mac"), QStringLiteral("lanArray"), QStringLiteral("links"), QStringLiteral("passwordStyle"),
                    QStringLiteral("passwordPath"), QStringLiteral("minLength"), QStringLiteral("maxLength"),
                    QStringLiteral("apiStyle"), QStringLiteral("apiPath"), QStringLiteral("apiName"), QStringLiteral("faults")},
                   where + QStringLiteral(" luci access")))
            return false;
        // From here on, the current value of each field serves as its own fallback, so the object
        // needs to name only what differs from the defaults.
        a.mac = spec.value(QLatin1String("mac")).toString(a.mac);
        a.lanArray = spec.value(QLatin1String("lanArray")).toBool(a.lanArray);
        if (spec.contains(QLatin1String("links"))) {
            // A given list replaces the default links and is not added to them; "links": []
            // therefore leaves none.
            a.links.clear();
            for (const QJsonValue &link : spec.value(QLatin1String("links")).toArray())
                a.links.append(link.toString());
        }
        a.passwordStyle = spec.value(QLatin1String("passwordStyle")).toString(a.passwordStyle);
        a.passwordPath = spec.value(QLatin1String("passwordPath")).toString(a.passwordPath);
        a.minLength = spec.value(QLatin1String("minLength")).toInt(a.minLength);
        a.maxLength = spec.value(QLatin1String("maxLength")).toInt(a.maxLength);
        a.apiStyle = spec.value(QLatin1String("apiStyle")).toString(a.apiStyle);
        a.apiPath = spec.value(QLatin1String("apiPath")).toString(a.apiPath);
        a.apiName = spec.value(QLatin1String("apiName")).toString(a.apiName);
        // Faults are appended in the order of the array. Number fields left out of a fault become
        // 0, "afterPost" becomes false and the texts are empty.
        for (const QJsonValue &value : spec.value(QLatin1String("faults")).toArray()) {
            const QJsonObject f = value.toObject();
            if (!known(f, {QStringLiteral("path"), QStringLiteral("after"), QStringLiteral("afterPost"), QStringLiteral("status"),
                           QStringLiteral("body")},
                       where + QStringLiteral(" luci access fault")))
                return false;
            a.faults.append({f.value(QLatin1String("path")).toString(), f.value(QLatin1String("after")).toInt(),
                             f.value(QLatin1String("afterPost")).toBool(), f.value(QLatin1String("status")).toInt(),
                             f.value(QLatin1String("body")).toString().toUtf8()});
        }
        return true;
    }

    // A profile file holds {"ports": {...}} in the format of a miner entry; it is looked
    // up beside the configuration, then among the simulator's own profiles.
    bool readProfile(Miner &miner, const QString &name, const QString &where)
    {
        // Up to three places are tried in turn. For the name "m1": "m1" beside the configuration,
        // "m1" in the simulator's profile folder, then "m1.json" there. If none exists, the error
        // names the last one tried. Without the QUILBEX_SIM_PROFILES macro only the first place is
        // tried.
        QString path = resolve(name, m_baseDir);
#ifdef QUILBEX_SIM_PROFILES
        if (!QFileInfo::exists(path))
            path = resolve(name, QStringLiteral(QUILBEX_SIM_PROFILES));
        if (!QFileInfo::exists(path))
            path = resolve(name + QStringLiteral(".json"), QStringLiteral(QUILBEX_SIM_PROFILES));
#endif
        QByteArray text;
        if (!readFile(path, &text))
            return false;
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
        if (!doc.isObject())
            return fail(QStringLiteral("profile %1: %2").arg(path, parseError.errorString()));
        const QJsonObject object = doc.object();
        const QString what = where + QStringLiteral(" profile ") + name;
        // "description" is accepted so that a profile can carry a note; nothing reads it.
        if (!known(object, {QStringLiteral("ports"), QStringLiteral("description"), QStringLiteral("web")}, what))
            return false;
        // Files named inside the profile are looked up beside the profile itself, so it works the
        // same from any configuration.
        const QString base = QFileInfo(path).absolutePath();
        if (object.contains(QLatin1String("web"))
            && !readWeb(miner.address(), object.value(QLatin1String("web")).toObject(), base, what))
            return false;
        return readPorts(miner, object.value(QLatin1String("ports")).toObject(), base, what);
    }

    // Serves both the miner entry and the profile. When both name a port, the second call, made
    // for the entry, changes only the settings it gives.
    bool readPorts(Miner &miner, const QJsonObject &ports, const QString &base, const QString &where)
    {
        for (auto it = ports.begin(); it != ports.end(); ++it) {
            bool ok = false;
            // toUInt() clears ok for text that is not a plain unsigned number, such as "http" or
            // "-1"; 0 and 65536 parse but are outside the valid port range, so they are refused by
            // the comparison. Only after that is the narrowing to quint16 lossless.
            const uint number = it.key().toUInt(&ok);
            if (!ok || number == 0 || number > 65535)
                return fail(QStringLiteral("%1: bad port \"%2\"").arg(where, it.key()));
            const quint16 port = quint16(number);
            // A null lets a miner entry take away a port its profile brought in: "4433": null. An
            // empty object is different: it serves the port with default settings.
            if (it.value().isNull()) {
                miner.unserve(port);
                continue;
            }
            if (!readPort(miner, port, it.value().toObject(), base, where + QStringLiteral(" port ") + it.key()))
                return false;
        }
        return true;
    }

    // May run twice for one port, first for the profile and then for the entry, so optional parts
    // are applied only when their key is present.
    bool readPort(Miner &miner, quint16 port, const QJsonObject &spec, const QString &base, const QString &where)
    {
        if (!known(spec, {QStringLiteral("framing"), QStringLiteral("hangConnects"), QStringLiteral("faults"),
                          QStringLiteral("default"), QStringLiteral("replies")},
                   where))
            return false;
        // Explicit "framing" wins. Without it, a port the miner already serves keeps its framing,
        // and a new port gets framed on 4433 and bare on any other number, so 4028 becomes bare.
        Framing framing = miner.framing(port);
        const QString framingText = spec.value(QLatin1String("framing")).toString();
        if (framingText == QLatin1String("bare"))
            framing = Framing::bare;
        else if (framingText == QLatin1String("framed"))
            framing = Framing::framed;
        else if (!framingText.isEmpty())
            return fail(QStringLiteral("%1: framing must be \"bare\" or \"framed\"").arg(where));
        else if (!miner.ports().contains(port))
            framing = port == 4433 ? Framing::framed : Framing::bare;
        miner.serve(port, framing);
        if (spec.contains(QLatin1String("hangConnects")))
            miner.setHangConnects(port, spec.value(QLatin1String("hangConnects")).toBool());
        // readFaults() fills a fresh Faults with a value for every field, so this object replaces
        // the port's earlier faults as a whole; a delay set by the profile is gone unless repeated
        // here.
        if (spec.contains(QLatin1String("faults"))) {
            Faults faults;
            if (!readFaults(spec.value(QLatin1String("faults")).toObject(), &faults, where))
                return false;
            miner.setFaults(port, faults);
        }
        if (spec.contains(QLatin1String("default"))) {
            Reply reply;
            if (!readReply(spec.value(QLatin1String("default")).toObject(), &reply, base, where + QStringLiteral(" default")))
                return false;
            miner.setDefaultReply(port, reply);
        }
        const QJsonArray replies = spec.value(QLatin1String("replies")).toArray();
        for (const QJsonValue &value : replies) {
            const QJsonObject entry = value.toObject();
            const QString cmd = entry.value(QLatin1String("cmd")).toString();
            // "param" is optional and stays empty when left out; together with "cmd" it selects
            // the request that the reply, and the faults below, apply to.
            const QString param = entry.value(QLatin1String("param")).toString();
            const QString what = where + QStringLiteral(" reply ") + cmd;
            if (cmd.isEmpty())
                return fail(where + QStringLiteral(": reply without \"cmd\""));
            Reply reply;
            // The keys that belong to the entry are taken off a copy, because readReply() demands
            // an object with exactly one key. {"cmd": "c", "param": "p", "raw": "x"} is passed on
            // as {"raw": "x"}.
            QJsonObject body = entry;
            body.remove(QStringLiteral("cmd"));
            body.remove(QStringLiteral("param"));
            body.remove(QStringLiteral("faults"));
            if (!readReply(body, &reply, base, what))
                return false;
            miner.setReply(port, cmd, reply, param);
            if (entry.contains(QLatin1String("faults"))) {
                Faults faults;
                if (!readFaults(entry.value(QLatin1String("faults")).toObject(), &faults, what))
                    return false;
                // Passing the command and parameter ties these faults to this one reply; the call
                // for the whole port above leaves them out.
                miner.setFaults(port, faults, cmd, param);
            }
        }
        return true;
    }

    // Exactly one of "json" (a value), "raw" (text sent as UTF-8), "base64", "file" (bytes of
    // a file) or "fill" (an object of that many bytes that never completes).
    bool readReply(const QJsonObject &spec, Reply *reply, const QString &base, const QString &where)
    {
        if (!known(spec, {QStringLiteral("json"), QStringLiteral("raw"), QStringLiteral("base64"), QStringLiteral("file"),
                          QStringLiteral("fill")},
                   where))
            return false;
        // Also refuses an empty object, which makes reading the first key and value through
        // begin() valid below.
        if (spec.size() != 1)
            return fail(where + QStringLiteral(": give exactly one of json, raw, base64, file, fill"));
        const QString kind = spec.begin().key();
        const QJsonValue value = spec.begin().value();
        // The last branch can only be "fill", since known() has refused all other names. Base64
        // text is decoded with Qt's default options, which skip characters outside the alphabet
        // instead of reporting an error.
        if (kind == QLatin1String("json")) {
            *reply = Reply::json(value);
        } else if (kind == QLatin1String("raw")) {
            *reply = Reply::raw(value.toString().toUtf8());
        } else if (kind == QLatin1String("base64")) {
            *reply = Reply::raw(QByteArray::fromBase64(value.toString().toLatin1()));
        } else if (kind == QLatin1String("file")) {
            QByteArray bytes;
            if (!readFile(resolve(value.toString(), base), &bytes))
                return false;
            *reply = Reply::raw(bytes);
        } else {
            *reply = Reply::filler(value.toInt());
        }
        return true;
    }

    // The web panel on port 80 (see HttpPanel): "user", "password", "realm", the pages
    // "systemInfo" and "stats" as replies, and "fault" by name.
    bool readWeb(const QString &address, const QJsonObject &spec, const QString &base, const QString &where)
    {
        const QString what = where + QStringLiteral(" web");
        if (!known(spec,
                   {QStringLiteral("user"), QStringLiteral("password"), QStringLiteral("realm"),
                    QStringLiteral("systemInfo"), QStringLiteral("stats"), QStringLiteral("fault"), QStringLiteral("config"),
                    QStringLiteral("modePage"), QStringLiteral("modeStats")},
                   what))
            return false;
        // Starts from default pages, not from a panel the address may already have. A "web" object
        // in a miner entry therefore replaces the profile's one as a whole; pages given only in
        // the profile are not merged in.
        HttpPanel panel;
        panel.modePage = spec.value(QLatin1String("modePage")).toBool(panel.modePage);
        panel.modeStats = spec.value(QLatin1String("modeStats")).toBool(panel.modeStats);
        panel.user = spec.value(QLatin1String("user")).toString(panel.user);
        panel.password = spec.value(QLatin1String("password")).toString(panel.password);
        panel.realm = spec.value(QLatin1String("realm")).toString(QString::fromUtf8(panel.realm)).toUtf8();
        // Pairs each key with the address of the panel field it fills, so the three pages share
        // one reading path. The pointers refer to the local panel and are used only inside this
        // loop.
        for (const auto &page : {std::make_pair("systemInfo", &panel.systemInfo), std::make_pair("stats", &panel.stats),
                                 std::make_pair("config", &panel.config)}) {
            // A page left out keeps the default of HttpPanel.
            if (!spec.contains(QLatin1String(page.first)))
                continue;
            Reply reply;
            if (!readReply(spec.value(QLatin1String(page.first)).toObject(), &reply, base,
                           what + QLatin1Char(' ') + QLatin1String(page.first)))
                return false;
            *page.second = reply.bytes;
        }
        const QString fault = spec.value(QLatin1String("fault")).toString();
        // On a known name, faultByName() stores the fault in the panel through the pointer; an
        // empty or missing name skips the call and keeps the default.
        if (!fault.isEmpty() && !HttpPanel::faultByName(fault, &panel.fault))
            return fail(what + QStringLiteral(": unknown fault \"") + fault + QLatin1Char('"'));
        m_sim.addPanel(address, panel);
        return true;
    }

    // Assigns every field, using a fixed default where the key is missing, so the result does not
    // depend on what *faults held before.
    bool readFaults(const QJsonObject &spec, Faults *faults, const QString &where)
    {
        if (!known(spec, {QStringLiteral("delayMs"), QStringLiteral("chunkBytes"), QStringLiteral("chunkPauseMs"),
                          QStringLiteral("silent"), QStringLiteral("noTerminator"), QStringLiteral("keepOpen"),
                          QStringLiteral("trailer"), QStringLiteral("frameLength")},
                   where + QStringLiteral(" faults")))
            return false;
        faults->delayMs = spec.value(QLatin1String("delayMs")).toInt(0);
        faults->chunkBytes = spec.value(QLatin1String("chunkBytes")).toInt(0);
        faults->chunkPauseMs = spec.value(QLatin1String("chunkPauseMs")).toInt(0);
        faults->silent = spec.value(QLatin1String("silent")).toBool(false);
        faults->noTerminator = spec.value(QLatin1String("noTerminator")).toBool(false);
        faults->keepOpen = spec.value(QLatin1String("keepOpen")).toBool(false);
        faults->trailer = spec.value(QLatin1String("trailer")).toString().toUtf8();
        // Read as a double because toInt() would return its default for a number beyond the int
        // range, such as 4294967295. -1 stands for a key that was left out.
        faults->frameLength = qint64(spec.value(QLatin1String("frameLength")).toDouble(-1));
        return true;
    }

    Simulator &m_sim;
    QString m_baseDir;
};

} // namespace

namespace detail {
namespace {

// Matches anywhere in the name and in any letter case, so "Password", "oldpw" and also
// "passwordStyle" count. Hiding too much is accepted here; a secret under a name with neither part
// is shown.
bool secret(const QString &name)
{
    const QString lower = name.toLower();
    return lower.contains(QLatin1String("pass")) || lower.contains(QLatin1String("pw"));
}

// Declared ahead because the two overloads call each other: objects hand their values to this one,
// and this one hands nested objects back.
QJsonValue hidden(const QJsonValue &value);

// Returns a copy in which the whole value under a secret name, even an object or array, becomes
// the text <hidden>. The key stays, so an observer can still see that the field was sent.
QJsonObject hidden(const QJsonObject &object)
{
    QJsonObject out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(it.key(), secret(it.key()) ? QJsonValue(QStringLiteral("<hidden>")) : hidden(it.value()));
    return out;
}

// Walks down through arrays and objects, so {"a": [{"pw": "x"}]} comes out as {"a": [{"pw":
// "<hidden>"}]}. Plain values return unchanged: only the name above a value decides, never its
// text.
QJsonValue hidden(const QJsonValue &value)
{
    if (value.isObject())
        return hidden(value.toObject());
    if (!value.isArray())
        return value;
    QJsonArray out;
    for (const QJsonValue &item : value.toArray())
        out.append(hidden(item));
    return out;
}

} // namespace

// Tries the body as JSON first. Whatever does not parse to a JSON object, an empty body included,
// is handed to Access::fields() and goes on as name and value pairs; both ways end in hidden().
QJsonObject shownFields(const QByteArray &body)
{
    const QJsonDocument json = QJsonDocument::fromJson(body);
    if (json.isObject())
        return hidden(json.object());
    return shownFields(Access::fields(QByteArray(), body));
}

// Builds a flat JSON object so that form fields go through the same masking as JSON bodies. Names
// and values are decoded as UTF-8, so bytes that are not valid UTF-8 do not survive unchanged.
QJsonObject shownFields(const QMap<QByteArray, QByteArray> &fields)
{
    QJsonObject out;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        out.insert(QString::fromUtf8(it.key()), QString::fromUtf8(it.value()));
    return hidden(out);
}

} // namespace detail

Simulator::Simulator() = default;

// Stops and frees the listeners while the miners and panels that supplied their handlers still
// exist, so the order in which the members are destroyed does not matter to them.
Simulator::~Simulator()
{
    stop();
}

// Keeps one miner per address. Miners are held through unique_ptr, so the returned reference stays
// valid when more are added and the vector grows.
Miner &Simulator::addMiner(const QString &address)
{
    if (Miner *existing = miner(address))
        return *existing;
    m_miners.push_back(std::make_unique<Miner>(address));
    return *m_miners.back();
}

// Compares the address as text, so two spellings of one address count as different miners. Gives
// null when there is none.
Miner *Simulator::miner(const QString &address) const
{
    for (const auto &m : m_miners) {
        if (m->address() == address)
            return m.get();
    }
    return nullptr;
}

// The pointers are borrowed; the simulator keeps ownership. The order is that of the first
// addMiner() call for each address.
QList<Miner *> Simulator::miners() const
{
    QList<Miner *> out;
    for (const auto &m : m_miners)
        out.append(m.get());
    return out;
}

// For an address that already has a panel, the new pages go into the existing object, so
// references to it stay valid and port 80 gets one listener, not two.
HttpMiner &Simulator::addPanel(const QString &address, const HttpPanel &pages)
{
    if (HttpMiner *existing = panel(address)) {
        existing->setPanel(pages);
        return *existing;
    }
    m_panels.push_back({address, std::make_unique<HttpMiner>(pages)});
    return *m_panels.back().second;
}

// Null when the address has no panel; addPanel() relies on this to choose between updating and
// creating.
HttpMiner *Simulator::panel(const QString &address) const
{
    for (const auto &p : m_panels) {
        if (p.first == address)
            return p.second.get();
    }
    return nullptr;
}

// Only records the handler; no port is opened before the next start(), and one added while the
// simulator runs waits until then.
void Simulator::listen(const QString &address, quint16 port, Handler handler)
{
    m_extras.push_back({address, port, std::move(handler)});
}

// Stores the API before install() runs, so it is already owned and listed if the installation
// looks it up. Unlike addPanel(), it does not look for an existing API of the address.
WhatsMinerWrite &Simulator::addWriteApi(Miner &miner, const WriteSettings &settings)
{
    m_writeApis.push_back(std::make_unique<WhatsMinerWrite>(settings));
    m_writeApis.back()->install(*this, miner);
    return *m_writeApis.back();
}

// Returns the first API with the address, or null; readPower() uses the null to report that
// "write" is missing.
WhatsMinerWrite *Simulator::writeApi(const QString &address) const
{
    for (const auto &api : m_writeApis)
        if (api->address() == address)
            return api.get();
    return nullptr;
}

// Each call creates a panel, with no lookup by address first. start() connects it to observers,
// pools and the write switch but creates no listener for it directly, only for miner ports, port
// 80 panels and handlers given to listen().
LuciPanel &Simulator::addLuci(const QString &address)
{
    m_lucis.push_back(std::make_unique<LuciPanel>());
    m_lucis.back()->install(*this, address);
    return *m_lucis.back();
}

// Can be called more than once; each call adds to or changes what is there. The error is written
// only on failure, and a null pointer for it is allowed.
bool Simulator::configure(const QJsonObject &config, const QString &baseDir, QString *error)
{
    ConfigReader reader(*this, baseDir);
    if (reader.read(config))
        return true;
    if (error)
        *error = reader.error;
    return false;
}

// Uses the folder of the file as the base, so profiles named in it are found beside it whatever
// the current directory is.
bool Simulator::configureFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, parseError.errorString());
        return false;
    }
    return configure(doc.object(), QFileInfo(path).absolutePath(), error);
}

// Stored here and handed to the miners in start(), so an observer set while running takes effect
// at the next start.
void Simulator::setObserver(Miner::Observer observer)
{
    m_observer = std::move(observer);
}

// Also picked up in start(), where each panel receives its own copy.
void Simulator::setWebObserver(WebObserver observer)
{
    m_webObserver = std::move(observer);
}

// Works in two phases: first every listener is created and all hooks between panels, miners and
// write APIs are set, then the listeners are opened. No request can therefore arrive through them
// before the wiring is complete.
bool Simulator::start(QString *error)
{
    // Clears the listeners of an earlier run; without this a second start() would add a second set
    // for the same ports.
    stop();
    // The peak is counted per run, so a restart begins again from 0.
    m_gauge.peak.store(0);
    for (const auto &m : m_miners) {
        if (m_observer)
            m->setObserver(m_observer);
        for (const quint16 port : m->ports()) {
            // The mode is fixed when the listener is created; a later change to hangsConnects()
            // needs a restart to show.
            const Listener::Mode mode = m->hangsConnects(port) ? Listener::Mode::hang : Listener::Mode::serve;
            m_listeners.push_back(std::make_unique<Listener>(m->address(), port, m->apiHandler(port), mode));
        }
    }
    for (const auto &p : m_panels)
        m_listeners.push_back(std::make_unique<Listener>(p.first, quint16(80), p.second->handler()));
    // Pools written through a miner's web panel show in its API.
    const auto showIn = [this](const QString &address) {
        // The miner is looked up once, here, and the hook keeps the pointer, which stays valid
        // because the simulator never moves a miner. An address with a panel but no miner gets an
        // empty function.
        Miner *m = miner(address);
        return m ? std::function<void(const QVector<PoolShown> &)>([m](const QVector<PoolShown> &pools) { m->showPools(pools); })
                 : std::function<void(const QVector<PoolShown> &)>();
    };
    for (const auto &p : m_panels)
        p.second->setPoolsHook(showIn(p.first));
    if (m_webObserver) {
        for (const auto &p : m_panels) {
            // The captures hold copies of the observer and the address, so the callback depends
            // neither on this loop nor on a later setWebObserver(). The body is masked by
            // shownFields() before the observer gets it.
            p.second->setObserver([watch = m_webObserver, address = p.first](const HttpRequest &r) {
                watch({address, 80, r.method, r.target, detail::shownFields(r.body), r.status});
            });
        }
        for (const auto &luci : m_lucis) {
            // Same report as for the panels above, but with port 443 and with fields that are
            // already split into names and values.
            luci->setObserver([watch = m_webObserver, address = luci->address()](const LuciPanel::Entry &e) {
                watch({address, 443, e.method, e.path, detail::shownFields(e.fields), e.status});
            });
        }
    }
    for (const auto &luci : m_lucis)
        luci->setPoolsHook(showIn(luci->address()));
    // A panel and a write API of one address share the API-write switch.
    for (const auto &luci : m_lucis) {
        // Pairs them by address; a panel whose address has no write API is left without a shared
        // switch.
        for (const auto &api : m_writeApis) {
            if (api->address() == luci->address())
                luci->shareSwitch(api.get());
        }
    }
    // The handler is copied, not moved, because m_extras must still hold it for the next start().
    for (const Extra &extra : m_extras)
        m_listeners.push_back(std::make_unique<Listener>(extra.address, extra.port, extra.handler));
    for (const auto &listener : m_listeners) {
        // Set before the listener opens, so that connections are counted from the first one. All
        // listeners share the one gauge.
        listener->setGauge(&m_gauge);
        // It is all or nothing: if one port cannot be opened, those already open are closed again
        // and the error comes from the listener that failed.
        if (!listener->start(error)) {
            stop();
            return false;
        }
    }
    m_running = true;
    return true;
}

// Can be called at any time, also when nothing runs: start() calls it first, and again after a
// failure. Miners, panels, APIs and extra handlers stay.
void Simulator::stop()
{
    // Stops every listener before the first one is freed.
    for (const auto &listener : m_listeners)
        listener->stop();
    m_listeners.clear();
    m_running = false;
}

} // namespace Sim
