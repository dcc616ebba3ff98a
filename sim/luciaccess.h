#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The access pages of a simulated LuCI panel: the LAN status, the status overview that
// links the other pages, a password page and an API switch page, each form with a fresh
// token per GET, and the posts that change the password or switch API writes on.
namespace Sim {

// A fault armed on one path: once the path has been answered `after` times, or once any
// form post was taken when afterPost is set, the path answers status with body; status 0
// closes the connection without an answer.
struct AccessFault {
    QString path;
    int after = 0;
    bool afterPost = false;
    int status = 0;
    QByteArray body;
};

struct AccessPages {
    static inline const QString lanPath = QStringLiteral("/cgi-bin/luci/admin/network/iface_status/lan");
    static inline const QString overviewPath = QStringLiteral("/cgi-bin/luci/admin/status/overview");

    QString mac = QStringLiteral("C8:10:AA:BB:CC:DD"); // the LAN status "macaddr"
    bool lanArray = true;                               // the LAN status as an array of one object
    // What the overview links to, in order (repeats and decoys as they are).
    QStringList links{QStringLiteral("/cgi-bin/luci/admin/system/admin"), QStringLiteral("/cgi-bin/luci/admin/network/api")};
    // "stock": the admin CBI form (multipart, validator, pw1/pw2); "plain": oldpw/pw1/pw2,
    // URL-encoded, with minLength/maxLength on the new inputs when above 0.
    QString passwordStyle = QStringLiteral("stock");
    QString passwordPath = QStringLiteral("/cgi-bin/luci/admin/system/admin");
    int minLength = 0;
    int maxLength = 0;
    // "checkbox", "select", "radio" or "cbi" (the stock CBI checkbox form); empty: no page.
    QString apiStyle = QStringLiteral("checkbox");
    QString apiPath = QStringLiteral("/cgi-bin/luci/admin/network/api");
    QString apiName = QStringLiteral("cbid.api.default.api_switch");
    QByteArray extraField; // markup added inside both forms (e.g. one more hidden input)
    bool passwordApplies = true; // a right password post changes the password
    bool apiApplies = true;      // a right API post changes the switch
    QList<AccessFault> faults;
};

namespace Access {

// The form fields of a body: URL-encoded, or multipart when the content type says so.
QMap<QByteArray, QByteArray> fields(const QByteArray &contentType, const QByteArray &body);

// The pages, rendered with the token and the API switch state.
QByteArray lanStatus(const AccessPages &pages);
QByteArray overview(const AccessPages &pages);
QByteArray passwordPage(const AccessPages &pages, const QByteArray &token);
QByteArray apiPage(const AccessPages &pages, const QByteArray &token, bool on);

} // namespace Access

} // namespace Sim
