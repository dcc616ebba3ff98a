// quilbex-control OP ADDRESS [options]
// Runs one control operation against one miner and prints one compact JSON line
// {"op":OP,"code":N,...}. Logins come from --web-user/--web-password and
// --api-user/--api-password; no password is ever printed. Exit code 0 when the operation
// ran, 64 on a usage error.
//
//   power-reduce ADDRESS --device FILE --target W --reference W   (API login)
//   reboot ADDRESS --brand BRAND                                   (web login)
//   mode-read ADDRESS --brand BRAND [--panel-only]                 current, modes, lock, active
//   mode-apply ADDRESS --brand BRAND --from M --to M [--panel-only]
//   pools-read ADDRESS --brand BRAND [--show-pool-passwords]       entries
//   pools-apply ADDRESS --brand BRAND --old JSON --new JSON [--allowed yes|no]   allowedCalls
//   led ADDRESS --model MODEL --on|--off [--brand BRAND]
//   activate-check ADDRESS --mac MAC [--brand B] [--new-password N] [--layout HEX]   (web login)
//   activate-apply ADDRESS --mac MAC [--brand B] --mode 1|2 --layout HEX [--new-password N]
//   password-rule --new N --current C --min N --max N
//   features ADDRESS --device FILE [--brand B] [--one]   (both logins)
//
// --device takes the JSON quilbex-read prints; its "ip" becomes ADDRESS and its brand
// --brand when given. The pool and reboot operations take --brand as it is written; the
// mode operations need exactly "Antminer" or "WhatsMiner". --panel-only reads or changes a
// WhatsMiner's power page alone. Pool entries are arrays of {"url","worker","password"};
// pools-read shows whether a password is set, and the password itself only with
// --show-pool-passwords. --allowed answers the writer's last-moment check. led takes the
// web login for a model beginning with "Antminer" (any case), else the API login; its
// --brand is accepted and not used.
#include "activation.h"
#include "devicejson.h"
#include "featurecheck.h"
#include "minerlocator.h"
#include "pools.h"
#include "powermode.h"
#include "safejson.h"
#include "toolcli.h"
#include "wattcommand.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include <functional>

namespace {

using ToolCli::Line;
using ToolCli::Misuse;
using ToolCli::Options;
using ToolCli::entries;
using ToolCli::entryList;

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
const QSet<QString> brand{QStringLiteral("--brand")};
const QString panelOnly = QStringLiteral("--panel-only");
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

// The fields of an activation result after its error, by name.
Line &activationFields(const Activation::Result &r, Line &line)
{
    return line.add("apiState", r.apiState)
        .add("passwordForm", r.passwordForm)
        .add("apiSwitch", r.apiSwitch)
        .add("passwordChanged", r.passwordChanged)
        .add("apiEnabled", r.apiEnabled)
        .add("minLength", r.minLength)
        .add("maxLength", r.maxLength)
        .add("layout", QString::fromLatin1(r.layout.toHex()))
        .add("apiVersion", r.apiVersion);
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
    activationFields(r, line.add("code", r.error));
}

void features(const QString &address, const Options &o, Line &line)
{
    const Device device = deviceFile(o.required("--device"), address, o);
    const Login web = o.login("--web-user", "--web-password");
    const Login api = o.login("--api-user", "--api-password");
    const Features::Status s = o.has("--one") ? Features::readOne(device, web, api) : Features::read(device, web, api);
    Line precheck;
    activationFields(s.precheck, precheck.add("error", s.precheck.error));
    line.add("code", 0)
        .add("verified", s.verified)
        .add("offline", s.offline)
        .add("apiState", s.apiState)
        .add("webLogin", s.webLogin)
        .add("poolsError", s.poolsError)
        .add("modeError", s.modeError)
        .add("current", s.current)
        .add("modes", QJsonArray::fromStringList(s.modes))
        .add("lock", s.lock)
        .add("active", s.active)
        .add("modeRead", s.modeRead)
        .add("prechecked", s.prechecked)
        .raw("precheck", precheck.text());
}

struct Operation {
    bool address;
    QSet<QString> options;
    std::function<void(const QString &address, const Options &, Line &)> run;
    QSet<QString> flags = {};
};

Pools::Target poolTarget(const QString &address, const Options &o)
{
    return {address, o.required("--brand"), o.text("--web-user"), o.text("--web-password"), {}};
}

// The brand of a mode operation: exactly one of the two that have work modes.
bool antminer(const Options &o)
{
    const QString name = o.required("--brand");
    if (name != QLatin1String("Antminer") && name != QLatin1String("WhatsMiner"))
        throw Misuse{QStringLiteral("--brand must be Antminer or WhatsMiner for work modes")};
    return name == QLatin1String("Antminer");
}

PowerMode::WhatsMinerAccess access(const QString &address, const Options &o)
{
    return {address, o.text("--web-user"), o.text("--web-password"), o.text("--api-user"), o.text("--api-password")};
}

void printAvailable(const PowerMode::Available &available, Line &line)
{
    line.add("code", available.error)
        .add("current", available.current)
        .add("modes", QJsonArray::fromStringList(available.modes))
        .add("lock", available.lock)
        .add("active", available.active);
}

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
        {QStringLiteral("reboot"),
         {true, brand + webLogin,
          [](const QString &address, const Options &o, Line &line) {
              line.add("code", Pools::reboot(poolTarget(address, o)));
          }}},
        {QStringLiteral("mode-read"),
         {true, brand + webLogin + apiLogin,
          [](const QString &address, const Options &o, Line &line) {
              const QString user = o.text("--web-user");
              const QString password = o.text("--web-password");
              if (antminer(o))
                  printAvailable(PowerMode::readAntminer(address, user, password), line);
              else if (o.has("--panel-only"))
                  printAvailable(PowerMode::read(address, user, password), line);
              else
                  printAvailable(PowerMode::readWhatsMiner(access(address, o)), line);
          },
          {panelOnly}}},
        {QStringLiteral("mode-apply"),
         {true, brand + webLogin + apiLogin + QSet<QString>{QStringLiteral("--from"), QStringLiteral("--to")},
          [](const QString &address, const Options &o, Line &line) {
              const QString user = o.text("--web-user");
              const QString password = o.text("--web-password");
              const QString from = o.required("--from");
              const QString to = o.required("--to");
              PowerMode::Error code;
              if (antminer(o))
                  code = PowerMode::applyAntminer(address, user, password, from, to);
              else if (o.has("--panel-only"))
                  code = PowerMode::apply(address, user, password, from, to);
              else
                  code = PowerMode::applyWhatsMiner(access(address, o), from, to);
              line.add("code", code);
          },
          {panelOnly}}},
        {QStringLiteral("pools-read"),
         {true, brand + webLogin,
          [](const QString &address, const Options &o, Line &line) {
              const Pools::Snapshot snapshot = Pools::read(poolTarget(address, o));
              line.add("code", snapshot.error)
                  .raw("entries", entryList(snapshot.entries, o.has("--show-pool-passwords")));
          },
          {QStringLiteral("--show-pool-passwords")}}},
        {QStringLiteral("pools-apply"),
         {true, brand + webLogin + QSet<QString>{QStringLiteral("--old"), QStringLiteral("--new"), QStringLiteral("--allowed")},
          [](const QString &address, const Options &o, Line &line) {
              Pools::Target target = poolTarget(address, o);
              const QVector<Pools::Entry> old = entries(o, "--old");
              const QVector<Pools::Entry> next = entries(o, "--new");
              int calls = 0;
              if (o.has("--allowed")) {
                  const QString answer = o.text("--allowed");
                  if (answer != QLatin1String("yes") && answer != QLatin1String("no"))
                      throw Misuse{QStringLiteral("--allowed takes yes or no")};
                  const bool yes = answer == QLatin1String("yes");
                  target.allowed = [&calls, yes] {
                      ++calls;
                      return yes;
                  };
              }
              line.add("code", Pools::apply(target, old, next));
              if (o.has("--allowed"))
                  line.add("allowedCalls", calls);
          }}},
        {QStringLiteral("led"),
         {true, brand + webLogin + apiLogin + QSet<QString>{QStringLiteral("--model")},
          [](const QString &address, const Options &o, Line &line) {
              if (o.has("--on") == o.has("--off"))
                  throw Misuse{QStringLiteral("led takes one of --on and --off")};
              const QString model = o.required("--model");
              const bool web = model.startsWith(QLatin1String("Antminer"), Qt::CaseInsensitive);
              const MinerLocator::Target target{address, model, o.text(web ? "--web-user" : "--api-user"),
                                                o.text(web ? "--web-password" : "--api-password")};
              line.add("code", MinerLocator::setBlinking(target, o.has("--on")));
          },
          {QStringLiteral("--on"), QStringLiteral("--off")}}},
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
        {QStringLiteral("features"),
         {true, webLogin + apiLogin + QSet<QString>{QStringLiteral("--device"), QStringLiteral("--brand")}, features,
          {QStringLiteral("--one")}}},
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
    return ToolCli::run(argc, argv, usage, [](const QStringList &args) {
        if (args.size() < 2)
            return usage(QString());
        if (!operations().contains(args.at(1)))
            throw Misuse{QStringLiteral("unknown operation %1").arg(args.at(1))};
        const QString op = args.at(1);
        const Operation &operation = operations().value(op);
        const QString address = operation.address ? ToolCli::address(args) : QString();
        const Options options(args, operation.address ? 3 : 2, operation.options, operation.flags);
        Line line;
        line.add("op", op);
        operation.run(address, options, line);
        QTextStream(stdout) << line.text() << '\n';
        return 0;
    });
}
