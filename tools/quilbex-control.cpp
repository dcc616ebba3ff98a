// quilbex-control OP ADDRESS [options]
// Runs one control operation against one miner and prints one compact JSON line
// {"op":OP,"code":N,...}. Logins come from --web-user/--web-password and
// --api-user/--api-password; no password is ever printed. Exit code 0 when the operation
// ran, 64 on a usage error.
//
//   power-reduce ADDRESS --device FILE --target W --reference W   (API login)
//
// --device takes the JSON quilbex-read prints; its "ip" becomes ADDRESS and its brand
// --brand when given.
#include "devicejson.h"
#include "wattcommand.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSet>
#include <QTextStream>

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
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (!doc.isObject())
        throw Misuse{QStringLiteral("%1 holds no JSON object").arg(path)};
    Device device = DeviceJson::device(doc.object());
    device.ip = address;
    if (options.has("--brand"))
        device.brand = options.text("--brand");
    return device;
}

const QSet<QString> apiLogin{QStringLiteral("--api-user"), QStringLiteral("--api-password")};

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
