// quilbex-luciform PATH FILE
// quilbex-luciform --document 0|1 FILE | --links FILE | --tag FILE
// quilbex-luciform --pool-form FILE [--show-pool-passwords]
// What the web-panel page reader makes of FILE's bytes, as one compact JSON line:
//   PATH FILE        {"ambiguous":B,"password":FORM,"api":FORM}, FILE served at PATH
//   --document K     {"document":TEXT}, null for a refused page; K keeps the stock parts
//   --links          {"links":[...]}
//   --tag            {"attributes":{...}} of FILE's text read as one tag's attributes
//   --pool-form      {"code":N,"entries":[{"url","worker","passwordSet"}...],"fieldNames":[...]},
//                    FILE read as a WhatsMiner's pool form page; the entries carry their
//                    "password" only with --show-pool-passwords
// Exit 0 once printed, 64 on a usage error, 66 for an unreadable FILE.
#include "accessforms.h"
#include "whatspools.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace {

// QMap iterates in key order, and an empty map gives an empty object.
QJsonObject object(const QMap<QString, QString> &map)
{
    QJsonObject o;
    for (auto it = map.begin(); it != map.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

// Gives the form's members as they are, with no test for whether a form was found, so the output
// has the same keys for every page.
QJsonObject formJson(const AccessForms::Form &form)
{
    return {{QStringLiteral("action"), form.action}, {QStringLiteral("fields"), object(form.fields)},
        {QStringLiteral("currentField"), form.currentField}, {QStringLiteral("newField"), form.newField},
        {QStringLiteral("confirmField"), form.confirmField}, {QStringLiteral("apiField"), form.apiField},
        {QStringLiteral("apiValue"), form.apiValue}, {QStringLiteral("apiState"), form.apiState},
        {QStringLiteral("multipart"), form.multipart}, {QStringLiteral("cbiAdmin"), form.cbiAdmin},
        {QStringLiteral("cbiApi"), form.cbiApi}, {QStringLiteral("minLength"), form.minLength},
        {QStringLiteral("maxLength"), form.maxLength}};
}

int usage()
{
    QTextStream(stderr) << "usage: quilbex-luciform PATH FILE\n"
                           "       quilbex-luciform --document 0|1 FILE\n"
                           "       quilbex-luciform --links FILE\n"
                           "       quilbex-luciform --tag FILE\n"
                           "       quilbex-luciform --pool-form FILE [--show-pool-passwords]\n";
    return 64;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    // Is empty without arguments, and the count check below then ends in the usage text.
    const QString mode = args.value(0);
    const bool document = mode == QLatin1String("--document");
    const bool poolForm = mode == QLatin1String("--pool-form");
    // Needs the exact flag in third place. With any other third word this stays false, two
    // arguments are expected, and the call is refused, so a mistyped flag never prints passwords.
    const bool showPasswords = poolForm && args.size() == 3 && args.at(2) == QLatin1String("--show-pool-passwords");
    if (args.size() != (document || showPasswords ? 3 : 2))
        return usage();
    if (document && args.at(1) != QLatin1String("0") && args.at(1) != QLatin1String("1"))
        return usage();
    // A word with a leading dash that is no known mode is refused here; otherwise it would be
    // taken for the PATH of a page.
    if (mode.startsWith(QLatin1Char('-')) && !document && !poolForm && mode != QLatin1String("--links")
        && mode != QLatin1String("--tag"))
        return usage();

    // FILE is the last argument unless the password flag follows it. "--document 1 FILE" gives
    // index 2, and "--pool-form FILE --show-pool-passwords" gives index 3 - 2 = 1.
    QFile file(args.at(args.size() - (showPasswords ? 2 : 1)));
    if (!file.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "quilbex-luciform: cannot read " << file.fileName() << '\n';
        return 66;
    }
    const QByteArray bytes = file.readAll();

    QJsonObject out;
    if (document) {
        const QString text = AccessForms::detail::document(bytes, args.at(1) == QLatin1String("1"));
        // Only a null string becomes JSON null; a page that is accepted but empty is printed as
        // "".
        out.insert(QStringLiteral("document"), text.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(text));
    } else if (mode == QLatin1String("--links")) {
        out.insert(QStringLiteral("links"), QJsonArray::fromStringList(AccessForms::links(bytes)));
    } else if (poolForm) {
        QMap<QString, QString> fields;
        // The call fills fields through the reference while it returns the entries, so the names
        // can be printed only after it.
        const Pools::Snapshot snapshot = Pools::detail::readPoolPage(bytes, fields);
        QJsonArray entries;
        for (const Pools::Entry &entry : snapshot.entries) {
            // Whether a password is set is told in every case, while the password itself is added
            // only on request.
            QJsonObject e{{QStringLiteral("url"), entry.url}, {QStringLiteral("worker"), entry.worker},
                {QStringLiteral("passwordSet"), !entry.password.isEmpty()}};
            if (showPasswords)
                e.insert(QStringLiteral("password"), entry.password);
            entries.append(e);
        }
        out.insert(QStringLiteral("code"), int(snapshot.error));
        out.insert(QStringLiteral("entries"), entries);
        // Prints the names alone, because the values of a pool form can hold passwords.
        out.insert(QStringLiteral("fieldNames"), QJsonArray::fromStringList(fields.keys()));
    } else if (mode == QLatin1String("--tag")) {
        out.insert(QStringLiteral("attributes"), object(AccessForms::parseTag(QString::fromUtf8(bytes))));
    } else {
        // No mode matched, so the first argument is the PATH the page is treated as served from.
        const AccessForms::Page page = AccessForms::parse(mode, bytes);
        out.insert(QStringLiteral("ambiguous"), page.ambiguous);
        out.insert(QStringLiteral("password"), formJson(page.password));
        out.insert(QStringLiteral("api"), formJson(page.api));
    }
    // Compact output escapes line breaks within strings, which keeps the result on a single line
    // whatever FILE contains.
    QTextStream(stdout) << QJsonDocument(out).toJson(QJsonDocument::Compact) << '\n';
    return 0;
}
