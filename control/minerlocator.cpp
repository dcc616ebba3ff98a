/*
 * Switches LED blinking over one of two protocols, chosen by the model's prefix. setBlinking turns
 * away a wrong address, model or missing login before anything connects. An Antminer then gets one
 * HTTP post, with the state read back when the reply does not confirm it; a WhatsMiner gets one or
 * two commands in a write session, whose numeric codes become a Result.
 */
#include "minerlocator.h"

#include "antminerpage.h"
#include "whatsminerapi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace MinerLocator {
namespace {

// Given to each command separately, so the path with two commands can wait this long twice.
constexpr int commandTimeoutMs = 1800;

bool antminer(const QString &model)
{
    return model.startsWith(QLatin1String("Antminer"), Qt::CaseInsensitive);
}

// One colour lit for half of every second, from start milliseconds into the period.
QJsonObject ledPattern(const QString &color, int start)
{
    return {{QStringLiteral("color"), color},
            {QStringLiteral("period"), 1000},
            {QStringLiteral("duration"), 500},
            {QStringLiteral("start"), start}};
}

Result antminerBlinking(const Target &target, bool on)
{
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("blink"), on}}).toJson(QJsonDocument::Compact);
    const AntminerHttp::Response set =
        AntminerPage::post(target.ip, target.user, target.password, "/cgi-bin/blink.cgi", body);
    if (set.status == 401 || set.status == 403)
        return loginRejected;
    if (set.status == 404)
        return unavailable;
    if (set.status >= 400)
        return rejected;
    const QString code = set.json().value(QLatin1String("code")).toString();
    // The confirming code depends on the direction, so B100 in reply to a start does not count as
    // done.
    if (code == QLatin1String(on ? "B000" : "B100"))
        return done;
    // No reply, or one that does not confirm: the command may still have arrived.
    const QJsonValue shown = AntminerPage::get(target.ip, target.user, target.password, "/cgi-bin/get_blink_status.cgi")
                                 .json()
                                 .value(QLatin1String("blink"));
    if (shown.isBool() && shown.toBool() == on)
        return done;
    // B001 counts as a refusal only after the read-back has failed to show the wanted state.
    return code == QLatin1String("B001") ? rejected : unconfirmed;
}

Result result(int code)
{
    // The session's codes are taken over by number, so its values and those of Result must stay in
    // step; a code outside 0 to 5 becomes unconfirmed.
    return code >= done && code <= unconfirmed ? Result(code) : unconfirmed;
}

Result whatsMinerBlinking(const Target &target, bool on)
{
    const WhatsMinerApi::WriteSession session(target.ip, target.user, target.password);
    const QString v3 = QStringLiteral("set.system.led");
    const QString v2 = QStringLiteral("set_led");
    if (!on)
        return result(session.send(v3, QStringLiteral("auto"), v2, {{QStringLiteral("param"), QStringLiteral("auto")}},
                                   commandTimeoutMs));
    const QJsonObject red = ledPattern(QStringLiteral("red"), 0);
    // Red is lit from 0 to 500 ms and green from 500 to 1000 ms of each period, so the two
    // alternate.
    const QJsonObject green = ledPattern(QStringLiteral("green"), 500);
    // Here one command carries both patterns. A session that is not ready goes on below, where the
    // first send's code, unless accepted, is the answer.
    if (session.status == WhatsMinerApi::WriteSession::ready && session.v3)
        return result(session.send(v3, QJsonArray{red, green}, v2, {}, commandTimeoutMs));
    const int first = session.send(v3, QJsonValue(QJsonValue::Null), v2, red, commandTimeoutMs);
    if (first != WhatsMinerApi::WriteSession::accepted)
        return result(first);
    // The red half is already on the miner, so any failure now leaves it in between.
    return session.send(v3, QJsonValue(QJsonValue::Null), v2, green, commandTimeoutMs) == WhatsMinerApi::WriteSession::accepted
        ? done
        : unconfirmed;
}

} // namespace

bool supports(const QString &model)
{
    return antminer(model) || model.startsWith(QLatin1String("WhatsMiner"), Qt::CaseInsensitive);
}

Result setBlinking(const Target &target, bool on)
{
    // Tested before the login, so an unknown model is unavailable even when the password is
    // missing.
    if (!WhatsMinerApi::isLocalIpv4(target.ip) || !supports(target.model))
        return unavailable;
    if (target.user.isEmpty() || target.password.isEmpty())
        return loginRejected;
    return antminer(target.model) ? antminerBlinking(target, on) : whatsMinerBlinking(target, on);
}

} // namespace MinerLocator
