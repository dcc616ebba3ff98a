/*
 * Reads and replaces the three pool slots of a WhatsMiner through its LuCI web form. A session
 * must be logged in before the form is read; the form page is then looked for under two section
 * names, and the body of the first one served is parsed into pool entries plus a map of the fields
 * to post back. Saving starts from that same map, so the token and the coin type return unchanged
 * with the new pools. The outcome is judged by reading the form again, and mining is restarted
 * only after that comparison succeeds.
 */
#include "whatspools.h"

#include "accessforms.h"
#include "lucihttp.h"
#include "luciscan.h"
#include "whatsminerapi.h"

namespace Pools::detail {

namespace {

constexpr int slotCount = 3;
const QString tokenKey = QStringLiteral("token");
// Tried in this order by readWhats; the second is requested only when the first answers 404.
const QString sections[] = {QStringLiteral("btminer"), QStringLiteral("cgminer")};

QString formPath(const QString &section)
{
    return LuciHttp::base + QStringLiteral("/admin/network/") + section;
}

QString restartPath(const QString &section)
{
    return LuciHttp::base + QStringLiteral("/admin/status/") + section + QStringLiteral("status/restart");
}

// Slots count from 0 here and from 1 in the form, so slot 0 with "url" gives
// "cbid.pools.default.pool1url".
QString slotField(int slot, const char *part)
{
    return poolPrefix + QString::number(slot + 1) + QLatin1String(part);
}

// The match holds offsets into the text that was scanned, so the same view must be passed here;
// for options that is the content of the select, not the page.
QMap<QString, QString> attributesOf(QStringView text, const LuciScan::Match &match)
{
    return AccessForms::parseTag(text.mid(match.start, match.end - match.start).toString());
}

// The pool inputs, the token and a coin type input; false for one that cannot be posted back.
bool takeInputs(const QString &text, QMap<QString, QString> &fields)
{
    for (const LuciScan::Match &input : LuciScan::openers(text, QLatin1String("input"))) {
        const QMap<QString, QString> attributes = attributesOf(text, input);
        const QString name = attributes.value(QStringLiteral("name"));
        // Other inputs of the page are ignored. An unexpected name with the pool prefix, such as
        // one for a fourth slot, is taken and later fails the field count in readPoolPage.
        if (!name.startsWith(poolPrefix) && name != tokenKey && name != coinKey)
            continue;
        // Browsers leave disabled inputs out of a post, and without a value attribute there is
        // nothing definite to send back.
        if (!attributes.contains(QStringLiteral("value")) || attributes.contains(QStringLiteral("disabled")))
            return false;
        const QString value = attributes.value(QStringLiteral("value"));
        // The token may appear more than once if its value is the same each time; a repeated pool
        // or coin field is refused even when the values agree.
        if (fields.contains(name) && (name != tokenKey || fields.value(name) != value))
            return false;
        fields.insert(name, value);
    }
    return true;
}

// The coin type from exactly one selected option of the coin selects, unless an input gave it.
bool takeCoinSelects(const QString &text, QMap<QString, QString> &fields)
{
    for (const LuciScan::Match &select : LuciScan::selects(text)) {
        const QMap<QString, QString> attributes = AccessForms::parseTag(select.captured(text, 1).toString());
        if (attributes.value(QStringLiteral("name")) != coinKey && attributes.value(QStringLiteral("id")) != coinKey)
            continue;
        const QStringView content = select.captured(text, 2);
        for (const LuciScan::Match &option : LuciScan::openers(content, QLatin1String("option"))) {
            const QMap<QString, QString> offered = attributesOf(content, option);
            if (!offered.contains(QStringLiteral("selected")))
                continue;
            // The key is already present when a second option is selected or when an input
            // supplied the coin type; either way the choice would be ambiguous.
            if (fields.contains(coinKey) || !offered.contains(QStringLiteral("value")))
                return false;
            fields.insert(coinKey, offered.value(QStringLiteral("value")));
        }
        // A coin select without a selected option refuses the page, whereas a page with no coin
        // select at all passes without a coin type.
        if (!fields.contains(coinKey))
            return false;
    }
    return true;
}

} // namespace

Snapshot readPoolPage(const QByteArray &body, QMap<QString, QString> &fields)
{
    fields.clear();
    const Snapshot refused{unsupported, {}};
    const QString text = QString::fromUtf8(body);
    // Decoding replaces malformed bytes, so text that does not encode back to the same bytes was
    // not valid UTF-8 and could not be posted back faithfully.
    if (body.contains('\0') || text.toUtf8() != body)
        return refused;
    // Inputs must be taken before the selects, because takeCoinSelects looks for a coin type that
    // an input has already stored.
    if (!takeInputs(text, fields) || !takeCoinSelects(text, fields) || fields.value(tokenKey).isEmpty()) {
        fields.clear();
        return refused;
    }
    Snapshot snapshot{confirmed, {}};
    for (int slot = 0; slot < slotCount; ++slot) {
        const QString url = slotField(slot, "url");
        const QString user = slotField(slot, "user");
        const QString pw = slotField(slot, "pw");
        // A password that PoolField::masked recognises is refused, since otherwise it would be
        // handed out as the slot's password.
        if (!fields.contains(url) || !fields.contains(user) || !fields.contains(pw)
            || PoolField::masked(fields.value(pw))) {
            fields.clear();
            return refused;
        }
        snapshot.entries.append({fields.value(url), fields.value(user), fields.value(pw)});
    }
    // Three slots of three fields and the token make 10, and a coin type makes 11. A larger map
    // holds a pool field outside the three slots.
    if (fields.size() != (fields.contains(coinKey) ? 11 : 10)) {
        fields.clear();
        return refused;
    }
    return snapshot;
}

namespace {

// A session logged in with the target's web login: 0, or 1 no answer, 2 refused.
Error logIn(LuciHttp::Luci &luci, const Target &target)
{
    // luci takes ownership of the curl handle, which has to be in place before the login request.
    luci.handle.reset(curl_easy_init());
    const int login = luci.login(target, nullptr);
    if (login == LuciHttp::Luci::loggedIn)
        return confirmed;
    return login == LuciHttp::Luci::noAnswer ? noResponse : loginRejected;
}

} // namespace

Snapshot readWhatsPools(const Target &target)
{
    LuciHttp::Luci luci;
    const Error login = logIn(luci, target);
    if (login != confirmed)
        return {login, {}};
    WhatsForm form;
    return readWhats(luci, form);
}

Snapshot readWhats(LuciHttp::Luci &luci, WhatsForm &form)
{
    form.fields.clear();
    for (const QString &section : sections) {
        // Set before the request, so that on success the form names the page that answered;
        // saveWhats posts to that section and restarts it.
        form.section = section;
        const LuciHttp::Reply reply = luci.request(formPath(section), {}, false, false);
        // Only a 404 moves on to the next section. No answer, a refusal or another status ends the
        // search at once.
        if (reply.status == 404)
            continue;
        if (reply.status == 0)
            return {noResponse, {}};
        if (reply.status == 401 || reply.status == 403)
            return {loginRejected, {}};
        if (reply.status != 200)
            return {unsupported, {}};
        return readPoolPage(reply.body, form.fields);
    }
    return {unsupported, {}};
}

Error saveWhats(const Target &target, const QVector<Entry> &old, const QVector<Entry> &next)
{
    LuciHttp::Luci luci;
    const Error login = logIn(luci, target);
    if (login != confirmed)
        return login;

    WhatsForm form;
    const Snapshot current = readWhats(luci, form);
    if (current.error != confirmed)
        return current.error;
    // The page must still show the pools the caller started from. If they were changed meanwhile,
    // nothing is posted and the newer setting stays.
    if (current.entries.size() != old.size() || !same(current.entries, old))
        return changed;
    if (next.size() == old.size() && same(old, next))
        return confirmed;

    // The copy carries the token and any coin type; form.fields stays untouched for the coin
    // comparison after the read-back.
    QMap<QString, QString> fields = form.fields;
    fields.insert(QStringLiteral("cbi.submit"), QStringLiteral("1"));
    fields.insert(QStringLiteral("cbi.apply"), QStringLiteral("1"));
    // A slot beyond the end of next would keep the value just read. As the read-back holds three
    // entries, next needs three as well to be confirmed.
    for (int slot = 0; slot < slotCount && slot < next.size(); ++slot) {
        fields.insert(slotField(slot, "url"), next.at(slot).url);
        fields.insert(slotField(slot, "user"), next.at(slot).worker);
        fields.insert(slotField(slot, "pw"), next.at(slot).password);
    }
    // Asked at the last moment before the write, after the login and the read have taken their
    // time; an unset callback permits the post.
    if (target.allowed && !target.allowed())
        return changed;

    const int posted = luci.request(formPath(form.section), fields, false, false).status;
    if (posted == 401 || posted == 403)
        return loginRejected;
    // Continues on 200, 302, 303, no answer (0) and 500 or above. Another status, such as 404, is
    // a definite refusal.
    if (posted > 0 && posted < 500 && posted != 200 && posted != 302 && posted != 303)
        return rejected;

    // A post whose answer was lost or failed may still have been applied: the read-back decides.
    WhatsForm back;
    const Snapshot written = readWhats(luci, back);
    if (written.error != confirmed || written.entries.size() != next.size() || !same(written.entries, next)
        || back.section != form.section || back.fields.value(coinKey) != form.fields.value(coinKey))
        return unconfirmed;

    switch (WhatsMinerApi::readMiningState(target.ip, true)) {
    case WhatsMinerApi::stopped: // the new pools take effect when mining starts
        return confirmed;
    case WhatsMinerApi::mining: {
        // The restart answers with a redirect when it was taken. Another status gives unconfirmed,
        // although the pools themselves have been read back as stored.
        const int restarted = luci.request(restartPath(form.section), {}, false, false).status;
        return restarted == 302 || restarted == 303 ? confirmed : unconfirmed;
    }
    // With an unclear mining state no restart is sent, so whether the running miner uses the new
    // pools stays open.
    default:
        return unconfirmed;
    }
}

} // namespace Pools::detail
