// quilbex-control OP ADDRESS [options]
// Runs one control operation against one miner and prints one compact JSON line
// {"op":OP,"code":N,...}. Logins come from --web-user/--web-password and
// --api-user/--api-password; no password is ever printed. Exit code 0 when the operation
// ran, 64 on a usage error.
//
//   power-reduce ADDRESS --device FILE --target W --reference W   (API login)
//   activate-check ADDRESS --mac MAC [--brand B] [--new-password N] [--layout HEX]   (web login)
//   activate-apply ADDRESS --mac MAC [--brand B] --mode 1|2 --layout HEX [--new-password N]
//   password-rule --new N --current C --min N --max N
//
// --device takes the JSON quilbex-read prints; its "ip" becomes ADDRESS and its brand
// --brand when given.
#include "activation.h"
#include "devicejson.h"
#include "safejson.h"
#include "wattcommand.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include <curl/curl.h>

#include <functional>

namespace {

struct Misuse {
    QString why;
};

// The options of one call, each given at most once.
class Options {
public:
    Options(const QStringList &args, int first, const QSet<QString> &known)
    {
        for (int i = first; i < args.size(); i += 2) {
            const QString &option = args.at(i);
            if (!known.contains(option))
                throw Misuse{QStringLiteral("unknown option %1").arg(option)};
            if (i + 1 >= args.size())
                throw Misuse{QStringLiteral("%1 needs a value").arg(option)};
            if (values.contains(option))
                throw Misuse{QStringLiteral("%1 given twice").arg(option)};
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
    QByteArray text() const { return '{' + parts.join(',') + '}'; }

private:
    QList<QByteArray> parts;
};

Device deviceFile(const QString &path, const QString &address, const Options &options)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Misuse{QStringLiteral("cannot read %1").arg(path)};
    const QJsonDocument doc = SafeJson::parse(file.readAll());
    if (!doc.isObject())
        throw Misuse{QStringLiteral("%1 holds no JSON object").arg(path)};
    Device device = DeviceJson::device(doc.object());
    device.ip = address;
    if (options.has("--brand"))
        device.brand = options.text("--brand");
    return device;
}

const QSet<QString> apiLogin{QStringLiteral("--api-user"), QStringLiteral("--api-password")};
const QSet<QString> webLogin{QStringLiteral("--web-user"), QStringLiteral("--web-password")};
const QSet<QString> activationOptions = webLogin
    + QSet<QString>{QStringLiteral("--mac"), QStringLiteral("--brand"), QStringLiteral("--new-password"), QStringLiteral("--layout")};

QByteArray layoutBytes(const Options &o)
{
    const QString hex = o.text("--layout");
    static const QRegularExpression digits(QStringLiteral("\\A(?:[0-9A-Fa-f]{2})*\\z"));
    if (!digits.match(hex).hasMatch())
        throw Misuse{QStringLiteral("--layout needs hexadecimal digits in pairs")};
    return QByteArray::fromHex(hex.toLatin1());
}

// An activation run on the miner at address; its result by field name.
void activate(const QString &address, const Options &o, Activation::Mode mode, Line &line)
{
    Device device;
    device.ip = address;
    device.mac = o.required("--mac");
    device.brand = o.has("--brand") ? o.text("--brand") : QStringLiteral("WhatsMiner");
    const Activation::Result r =
        Activation::execute(device, o.login("--web-user", "--web-password"), o.text("--new-password"), mode, layoutBytes(o));
    line.add("code", r.error)
        .add("apiState", r.apiState)
        .add("passwordForm", r.passwordForm)
        .add("apiSwitch", r.apiSwitch)
        .add("passwordChanged", r.passwordChanged)
        .add("apiEnabled", r.apiEnabled)
        .add("minLength", r.minLength)
        .add("maxLength", r.maxLength)
        .add("layout", QString::fromLatin1(r.layout.toHex()))
        .add("apiVersion", r.apiVersion);
}

struct Operation {
    bool address;
    QSet<QString> options;
    std::function<void(const QString &address, const Options &, Line &)> run;
};

const QMap<QString, Operation> &operations()
{
    static const QMap<QString, Operation> table{
        {QStringLiteral("power-reduce"),
         {true,
          apiLogin
              + QSet<QString>{QStringLiteral("--device"), QStringLiteral("--target"), QStringLiteral("--reference"),
                              QStringLiteral("--brand")},
          [](const QString &address, const Options &o, Line &line) {
              const Device device = deviceFile(o.required("--device"), address, o);
              const int target = o.integer("--target");
              const int reference = o.integer("--reference");
              line.add("code", WattCommand::reduce(device, o.login("--api-user", "--api-password"), target, reference));
          }}},
        {QStringLiteral("activate-check"),
         {true, activationOptions,
          [](const QString &address, const Options &o, Line &line) { activate(address, o, Activation::check, line); }}},
        {QStringLiteral("activate-apply"),
         {true, activationOptions + QSet<QString>{QStringLiteral("--mode")},
          [](const QString &address, const Options &o, Line &line) {
              const QString mode = o.required("--mode");
              if (mode != QLatin1String("1") && mode != QLatin1String("2"))
                  throw Misuse{QStringLiteral("--mode is 1 or 2")};
              o.required("--layout");
              activate(address, o, mode == QLatin1String("1") ? Activation::enableApi : Activation::passwordOnly, line);
          }}},
        {QStringLiteral("password-rule"),
         {false,
          {QStringLiteral("--new"), QStringLiteral("--current"), QStringLiteral("--min"), QStringLiteral("--max")},
          [](const QString &, const Options &o, Line &line) {
              Activation::Result limits;
              limits.minLength = o.integer("--min");
              limits.maxLength = o.integer("--max");
              line.add("code", 0).add("valid", Activation::validPassword(o.required("--new"), o.required("--current"), limits));
          }}},
    };
    return table;
}

int usage(const QString &why)
{
    QTextStream err(stderr);
    if (!why.isEmpty())
        err << "quilbex-control: " << why << '\n';
    err << "usage: quilbex-control OP ADDRESS [options]; OP one of:";
    for (const QString &op : operations().keys())
        err << ' ' << op;
    err << '\n';
    return 64;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return 1;
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2 || !operations().contains(args.at(1)))
        return usage(args.size() < 2 ? QString() : QStringLiteral("unknown operation %1").arg(args.at(1)));
    const QString op = args.at(1);
    const Operation &operation = operations().value(op);
    try {
        QString address;
        int first = 2;
        if (operation.address) {
            if (args.size() < 3 || args.at(2).startsWith(QLatin1String("--")))
                return usage(QStringLiteral("%1 needs an ADDRESS").arg(op));
            address = args.at(2);
            first = 3;
        }
        const Options options(args, first, operation.options);
        Line line;
        line.add("op", op);
        operation.run(address, options, line);
        QTextStream(stdout) << line.text() << '\n';
    } catch (const Misuse &misuse) {
        return usage(misuse.why);
    }
    return 0;
}
