#pragma once

// What the command-line tools share: their options, their JSON lines and pool entries.
#include "pools.h"

#include <curl/curl.h>

#include <QCoreApplication>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include "vault.h"

namespace ToolCli {

struct Misuse {
    QString why;
};

// The options of one call, each given at most once; a flag takes no value.
class Options {
public:
    Options(const QStringList &args, int first, const QSet<QString> &known, const QSet<QString> &flags)
    {
        for (int i = first; i < args.size(); i += 2) {
            const QString &option = args.at(i);
            if (!known.contains(option) && !flags.contains(option))
                throw Misuse{QStringLiteral("unknown option %1").arg(option)};
            if (values.contains(option))
                throw Misuse{QStringLiteral("%1 given twice").arg(option)};
            if (flags.contains(option)) {
                values.insert(option, QString());
                --i;
                continue;
            }
            if (i + 1 >= args.size())
                throw Misuse{QStringLiteral("%1 needs a value").arg(option)};
            values.insert(option, args.at(i + 1));
        }
    }

    bool has(const char *option) const { return values.contains(QLatin1String(option)); }
    QString text(const char *option) const { return values.value(QLatin1String(option)); }
    QString required(const char *option) const
    {
        if (!has(option))
            throw Misuse{QStringLiteral("%1 is required").arg(QLatin1String(option))};
        return text(option);
    }
    int integer(const char *option) const
    {
        bool ok = false;
        const int value = required(option).toInt(&ok);
        if (!ok)
            throw Misuse{QStringLiteral("%1 needs a whole number").arg(QLatin1String(option))};
        return value;
    }
    Login login(const char *user, const char *password) const { return {text(user), text(password)}; }

private:
    QMap<QString, QString> values;
};

// One JSON line with its members in the order written.
class Line {
public:
    Line &add(const char *key, const QJsonValue &value)
    {
        const QByteArray pair = QJsonDocument(QJsonObject{{QLatin1String(key), value}}).toJson(QJsonDocument::Compact);
        parts.append(pair.mid(1, pair.size() - 2));
        return *this;
    }
    // A member whose value is JSON text already.
    Line &raw(const char *key, const QByteArray &json)
    {
        const QByteArray name = QJsonDocument(QJsonArray{QLatin1String(key)}).toJson(QJsonDocument::Compact);
        parts.append(name.mid(1, name.size() - 2) + ':' + json);
        return *this;
    }
    QByteArray text() const { return '{' + parts.join(',') + '}'; }

private:
    QList<QByteArray> parts;
};

// Pool entries given as a JSON array of {"url","worker","password"} (texts only).
inline QVector<Pools::Entry> entries(const Options &o, const char *option)
{
    const QJsonDocument doc = QJsonDocument::fromJson(o.required(option).toUtf8());
    if (!doc.isArray())
        throw Misuse{QStringLiteral("%1 needs a JSON array").arg(QLatin1String(option))};
    QVector<Pools::Entry> out;
    for (const QJsonValue &value : doc.array()) {
        const QJsonObject slot = value.toObject();
        if (!value.isObject())
            throw Misuse{QStringLiteral("%1 holds an entry that is no object").arg(QLatin1String(option))};
        for (const QString &key : slot.keys()) {
            if ((key != QLatin1String("url") && key != QLatin1String("worker") && key != QLatin1String("password"))
                || !slot.value(key).isString())
                throw Misuse{QStringLiteral("%1: %2 is not a text field of an entry").arg(QLatin1String(option), key)};
        }
        out.append({slot.value(QStringLiteral("url")).toString(), slot.value(QStringLiteral("worker")).toString(),
                    slot.value(QStringLiteral("password")).toString()});
    }
    return out;
}

// Pool entries as a JSON array of {"url","worker","passwordSet"}, with "password" when shown.
inline QByteArray entryList(const QVector<Pools::Entry> &entries, bool shown)
{
    QList<QByteArray> list;
    for (const Pools::Entry &entry : entries) {
        Line slot;
        slot.add("url", entry.url).add("worker", entry.worker).add("passwordSet", !entry.password.isEmpty());
        if (shown)
            slot.add("password", entry.password);
        list << slot.text();
    }
    return '[' + list.join(',') + ']';
}

// The operation and its ADDRESS, the first two arguments of a tool that works on one miner.
inline QString address(const QStringList &args)
{
    if (args.size() < 3 || args.at(2).startsWith(QLatin1String("--")))
        throw Misuse{QStringLiteral("%1 needs an ADDRESS").arg(args.at(1))};
    return args.at(2);
}

// Runs a tool: libcurl is set up for the whole run (exit 1 when it cannot be), the body gets
// the arguments and gives the exit code, and a misuse anywhere prints the usage (exit 64).
template <typename Body, typename Usage>
int run(int argc, char *argv[], Usage usage, Body body)
{
    QCoreApplication app(argc, argv);
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return 1;
    struct Cleanup {
        ~Cleanup() { curl_global_cleanup(); }
    } cleanup;
    try {
        return body(QCoreApplication::arguments());
    } catch (const Misuse &misuse) {
        return usage(misuse.why);
    }
}

} // namespace ToolCli
