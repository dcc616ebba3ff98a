/*
 * Reads a LuCI page and describes its password form or its API switch form, refusing a form as
 * soon as one part of it is not recognised. A page first goes through detail::document, which
 * replaces hidden elements with marker tags; links collects the addresses of such pages from its
 * anchors, and parse takes the single form of a page. readForm checks the form's own attributes,
 * walks its tags in order with takeTag, and lets closePasswordForm or closeApiForm judge what the
 * walk gathered. The walk's findings sit in Walk and in the Form it refers to, so the closing
 * checks make sense only after the last tag.
 */
#include "accessforms.h"

#include "luciscan.h"

#include <QRegularExpression>
#include <QSet>

namespace AccessForms {

namespace {

// Compared with the page's size in bytes, before it is decoded.
constexpr int pageLimit = 1048576;
constexpr int fieldLimit = 256;
constexpr int lengthLimit = 4096;

// The marker is itself a tag, so a walk over a form meets it like any other and takeTag refuses
// the form there. Text outside the form may hold it without harm to the result.
const QLatin1String inertContent("<inert-content>");

// The text is read as UTF-8 because some patterns below hold Chinese and Cyrillic words.
QRegularExpression pattern(const char *text, bool caseless = false)
{
    return QRegularExpression(QString::fromUtf8(text),
        caseless ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
}

bool matches(const QRegularExpression &re, const QString &text)
{
    return re.match(text).hasMatch();
}

// The pattern is tied to both ends of the path, so a query, a trailing slash or a newline after
// the name makes it another page.
bool passwordPage(const QString &path)
{
    static const QRegularExpression re = pattern(R"re(\A/cgi-bin/luci/admin/system/(?:admin|password|admin/password)\z)re");
    return matches(re, path);
}

// Seven paths pass: system/admin/api, and api, apiswitch and api_switch under either system or
// network.
bool apiPage(const QString &path)
{
    static const QRegularExpression re
        = pattern(R"re(\A/cgi-bin/luci/admin/(?:system/admin/api|(?:system|network)/api(?:_?switch)?)\z)re");
    return matches(re, path);
}

// Expects names in lower case, as parseTag gives them. The "on" prefix covers event handlers, and
// "form" covers attributes such as formaction that change where or how a control is sent.
bool unsafeAttributes(const QMap<QString, QString> &attributes)
{
    static const QSet<QString> unusable = {QStringLiteral("disabled"), QStringLiteral("readonly"),
        QStringLiteral("multiple"), QStringLiteral("hidden"), QStringLiteral("inert"),
        QStringLiteral("aria-disabled")};
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        const QString &name = it.key();
        if (name.startsWith(QLatin1String("on")) || name.startsWith(QLatin1String("form")) || unusable.contains(name))
            return true;
        // A bare checked, checked="" and checked="checked" pass. Something like checked="false" is
        // refused, since a browser counts it as checked whatever the value says.
        if ((name == QLatin1String("selected") || name == QLatin1String("checked")) && !it.value().isEmpty()
            && it.value().toLower() != name)
            return true;
    }
    return false;
}

QString text(QStringView view)
{
    return view.toString();
}

// The replacement of one hidden element or comment when stock CBI parts are kept.
QString keptReplacement(QStringView match)
{
    if (match.startsWith(QLatin1String("<!--"))) {
        // The 7 is the four characters of the opening mark and the three of the closing one. A
        // second opening mark inside makes the comment inert content, which refuses a form that
        // holds it.
        const QStringView inner = match.mid(4, match.size() - 7);
        return inner.contains(QLatin1String("<!--")) ? QString(inertContent)
                                                      : QStringLiteral("<dr-cbi-comment>");
    }
    // Only a script with no content but white space can match, up to the very end of the element;
    // inline code falls through to the inert marker.
    static const QRegularExpression script = pattern(R"re(<script\b([^<>]*)>\s*</script\s*>\z)re", true);
    static const QRegularExpression source = pattern(R"re(\A/luci-static/resources/cbi\.js(?:\?[a-zA-Z0-9_.,=+%&-]+)?\z)re");
    const QString element = match.toString();
    const QRegularExpressionMatch empty
        = script.match(element, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchoredMatchOption);
    if (empty.hasMatch()) {
        QMap<QString, QString> attributes = parseTag(empty.captured(1));
        // data-strings may be present or not; after it is dropped, exactly type and src must
        // remain. A repeated attribute makes parseTag return an empty map, so the count of two
        // fails as well.
        attributes.remove(QStringLiteral("data-strings"));
        if (attributes.size() == 2 && attributes.value(QStringLiteral("type")) == QLatin1String("text/javascript")
            && matches(source, attributes.value(QStringLiteral("src"))))
            return QStringLiteral("<dr-cbi-validator>");
    }
    return inertContent;
}

// The state of one walk over a form's content.
struct Walk {
    QStringView content;
    Form &form;
    bool passwordPage = false;
    bool insideSelect = false;
    bool validatorSeen = false;
    QString kind; // "select", "checkbox" or "radio" once known
    QSet<QString> values; // switch values seen
};

// Stores a hidden field that is to be sent back with the form. An unknown name, a repeated one, an
// empty value or one over 256 characters refuses the whole form, so nothing is dropped silently.
bool takeHidden(Form &form, const QString &name, const QString &value)
{
    static const QRegularExpression bad = pattern(R"re([\x00-\x20\x7f])re");
    if (form.fields.contains(name) || value.isEmpty() || value.size() > fieldLimit)
        return false;
    if (name == QLatin1String("token")) {
        // The value arrives with its entities decoded, so a space written as &#32; is caught here
        // too.
        if (matches(bad, value))
            return false;
    } else if (name == QLatin1String("cbi.submit") || name == QLatin1String("cbi.apply")
        || name.startsWith(QLatin1String("cbi.cbe."))) {
        if (value != QLatin1String("1"))
            return false;
    } else {
        return false;
    }
    form.fields.insert(name, value);
    return true;
}

// A stated length limit: a decimal integer from 0 to 4096, else -1.
int lengthLimitOf(const QString &value)
{
    if (value.isEmpty())
        return -1;
    // toInt alone would also take a sign or surrounding spaces, such as "+8"; here digits alone
    // pass. A number too large for int is left to ok below.
    for (const QChar c : value) {
        if (c < u'0' || c > u'9')
            return -1;
    }
    bool ok = false;
    const int limit = value.toInt(&ok);
    return ok && limit <= lengthLimit ? limit : -1;
}

// Gives a password input its role as new, confirming or current field, and merges the length
// limits stated on the first two. A name that fits no role refuses the form.
bool takePassword(Walk &walk, const QMap<QString, QString> &attributes, const QString &name)
{
    static const QRegularExpression key = pattern(
        R"re(\A(?:cbid\.(?:admin|password|system)\.(?:1|admin|password)\.)?(pw1|pw2|pw0|oldpw|old_password|new_password|confirm_password)\z)re");
    Form &form = walk.form;
    // A password field that already holds a value is not the blank form expected here.
    if (!attributes.value(QStringLiteral("value")).isEmpty())
        return false;
    QString *role = nullptr;
    // A plain form is read by the ending of the field name, with or without a cbid prefix. The
    // stock form must use the two exact names, with an id equal to the name, and has no current
    // password field.
    if (!form.cbiAdmin) {
        const QString kind = key.match(name).captured(1);
        if (kind == QLatin1String("pw1") || kind == QLatin1String("new_password"))
            role = &form.newField;
        else if (kind == QLatin1String("pw2") || kind == QLatin1String("confirm_password"))
            role = &form.confirmField;
        else if (kind == QLatin1String("pw0") || kind == QLatin1String("oldpw") || kind == QLatin1String("old_password"))
            role = &form.currentField;
    } else if (attributes.value(QStringLiteral("id")) == name) {
        if (name == firstPassword)
            role = &form.newField;
        else if (name == secondPassword)
            role = &form.confirmField;
    }
    // A role already filled means a second field for the same purpose, and the form is refused
    // rather than one of them chosen.
    if (!role || !role->isEmpty())
        return false;
    *role = name;
    // Limits on the current password say nothing about the new one, so they are not read.
    if (role == &form.currentField)
        return true;
    for (const char *limitName : {"minlength", "maxlength"}) {
        const QString attribute = QString::fromLatin1(limitName);
        if (!attributes.contains(attribute))
            continue;
        const int limit = lengthLimitOf(attributes.value(attribute));
        if (limit < 0)
            return false;
        // The new and the confirming field must both accept the same text, so the larger minimum
        // and the smaller maximum win. In form.maxLength 0 means no maximum so far: with 64 held,
        // a stated 32 gives 32. A stated maximum of 0 would allow no password and is refused.
        if (attribute == QLatin1String("minlength")) {
            form.minLength = qMax(form.minLength, limit);
        } else {
            if (limit == 0)
                return false;
            form.maxLength = form.maxLength == 0 ? limit : qMin(form.maxLength, limit);
        }
    }
    return true;
}

// An option, a checkbox or a radio button of the API switch; end is where its tag ends.
bool takeSwitchValue(Walk &walk, const QString &tag, const QMap<QString, QString> &attributes, int end)
{
    static const QRegularExpression positive = pattern(R"re(\A(?:1|on|yes|enable[d]?|开启|启用|вкл\.?|включить)\z)re", true);
    static const QRegularExpression negative
        = pattern(R"re(\A(?:0|off|no|disable[d]?|关闭|禁用|выкл\.?|выключить)\z)re", true);
    Form &form = walk.form;
    const QString value = attributes.value(QStringLiteral("value"));
    if (value != QLatin1String("1") && value != QLatin1String("0"))
        return false;
    if (walk.kind == QLatin1String("select") || walk.kind == QLatin1String("radio")) {
        // The label is the text from the end of the tag to the next tag or the end of the form.
        // For an option of value 1 followed by "Enable" it is "Enable", which fits; "Off" after
        // the same value refuses the form.
        int next = int(walk.content.indexOf(u'<', end));
        if (next < 0)
            next = int(walk.content.size());
        const QString label = walk.content.mid(end, next - end).toString().trimmed();
        // An option must have a label that agrees with its value. A radio button may have none
        // directly after it, because its label can stand before it or inside another element.
        if ((walk.kind == QLatin1String("select") || !label.isEmpty())
            && !matches(value == QLatin1String("1") ? positive : negative, label))
            return false;
    }
    // Each value may come once, and a checkbox has only the value 1, its off state being the
    // missing check mark.
    if (walk.values.contains(value) || (walk.kind == QLatin1String("checkbox") && value != QLatin1String("1")))
        return false;
    if (walk.kind == QLatin1String("checkbox")) {
        form.apiState = attributes.contains(QStringLiteral("checked")) ? 1 : 0;
    } else if ((tag == QLatin1String("option") && attributes.contains(QStringLiteral("selected")))
        || (tag == QLatin1String("input") && attributes.contains(QStringLiteral("checked")))) {
        // -1 stands for no choice seen yet, so a second selected option or checked radio button is
        // refused instead of overriding the first.
        if (form.apiState != -1)
            return false;
        form.apiState = value.toInt();
    }
    walk.values.insert(value);
    return true;
}

// Every control of the switch must carry one and the same field name. The first control fixes
// walk.kind, after which a control of another kind, or a second select, refuses the form.
bool takeApiControl(Walk &walk, const QString &tag, const QString &type, const QMap<QString, QString> &attributes,
    int end)
{
    static const QRegularExpression apiKey = pattern(
        R"re(\A(?:cbid\.(?:api|system|miner|btminer|cgminer)\.(?:1|default|api|system|miner)\.)?api_?switch\z)re");
    // An option has no field name of its own; takeTag has already made sure that it lies inside
    // the select.
    if (tag == QLatin1String("option"))
        return takeSwitchValue(walk, tag, attributes, end);
    const QString name = attributes.value(QStringLiteral("name"));
    Form &form = walk.form;
    if (!matches(apiKey, name) || (!form.apiField.isEmpty() && form.apiField != name))
        return false;
    form.apiField = name;
    if (tag == QLatin1String("select") && walk.kind.isEmpty()) {
        walk.kind = tag;
        walk.insideSelect = true;
        return true;
    }
    if (tag == QLatin1String("input") && (type == QLatin1String("checkbox") || type == QLatin1String("radio"))
        && (walk.kind.isEmpty() || walk.kind == type)) {
        walk.kind = type;
        return takeSwitchValue(walk, tag, attributes, end);
    }
    return false;
}

// One tag of the form's content; false refuses the form.
bool takeTag(Walk &walk, QStringView content, const LuciScan::Match &match)
{
    Form &form = walk.form;
    const bool stock = form.cbiAdmin || form.cbiApi;
    const QString tag = match.captured(content, 2).toString().toLower();
    const QString attributeText = text(match.captured(content, 3));
    // A closing tag matters only for select, where it must match an open one; the rest are passed
    // over.
    if (!match.captured(content, 1).isEmpty()) {
        if (tag != QLatin1String("select"))
            return true;
        if (!walk.insideSelect)
            return false;
        walk.insideSelect = false;
        return true;
    }
    // The lone slash is not an attribute, so without this exception the check for unreadable
    // attributes below would refuse a stock form for its line breaks.
    if (stock && tag == QLatin1String("br") && attributeText.trimmed() == QLatin1String("/"))
        return true;
    QMap<QString, QString> attributes = parseTag(attributeText);
    // The stock page has an image beside each password field that shows or hides the text. Its
    // onclick is removed only when it equals that known script for one of the two fields; a
    // different script stays and is refused just below.
    if (form.cbiAdmin && tag == QLatin1String("img")
        && attributes.value(QStringLiteral("src")) == QLatin1String("/luci-static/resources/cbi/reload.gif")) {
        static const QString toggle = QStringLiteral(
            "var e = document.getElementById('%1'); e.type = (e.type=='password') ? 'text' : 'password';");
        const QString onclick = attributes.value(QStringLiteral("onclick")).trimmed();
        if (onclick == toggle.arg(firstPassword) || onclick == toggle.arg(secondPassword))
            attributes.remove(QStringLiteral("onclick"));
    }
    // An empty map from text that is not blank means a repeated attribute, or nothing that reads
    // as one.
    if (unsafeAttributes(attributes) || (attributes.isEmpty() && !attributeText.trimmed().isEmpty()))
        return false;
    // Comment and validator markers come from keptReplacement and are accepted in a stock form
    // alone, the validator once.
    if (tag == QLatin1String("dr-cbi-comment"))
        return stock;
    if (tag == QLatin1String("dr-cbi-validator")) {
        if (!stock || walk.validatorSeen)
            return false;
        walk.validatorSeen = true;
        return true;
    }
    if (tag == QLatin1String("inert-content") || tag == QLatin1String("iframe") || tag == QLatin1String("object")
        || tag == QLatin1String("form"))
        return false;
    const bool input = tag == QLatin1String("input");
    const bool button = tag == QLatin1String("button");
    if (!input && !button && tag != QLatin1String("option") && tag != QLatin1String("select"))
        return true;
    const QString name = attributes.value(QStringLiteral("name"));
    const QString value = attributes.value(QStringLiteral("value"));
    // A button without a type submits its form, as in HTML. An input without one keeps an empty
    // type and is refused further down.
    const QString type = attributes.contains(QStringLiteral("type"))
        ? attributes.value(QStringLiteral("type")).toLower()
        : (button ? QStringLiteral("submit") : QString());
    // Two cases fail here: an option outside a select, and an input, button or second select
    // inside one.
    if ((tag == QLatin1String("option")) != walk.insideSelect)
        return false;
    if (input && type == QLatin1String("hidden"))
        return takeHidden(form, name, value);
    if ((input || button) && (type == QLatin1String("submit") || type == QLatin1String("reset"))) {
        // A browser sends nothing for a button without a name, so it cannot add a field to the
        // request.
        if (name.isEmpty())
            return true;
        if (type != QLatin1String("submit") || name != QLatin1String("cbi.apply"))
            return false;
        // A plain form's cbi.apply button follows the rule for hidden fields and must have the
        // value 1. The stock button has its caption as the value, compared after decoding, so
        // "Save &amp; Apply" in the page fits.
        if (!stock)
            return takeHidden(form, name, value);
        if (value != QLatin1String("Save & Apply") || form.fields.contains(name))
            return false;
        form.fields.insert(name, value);
        return true;
    }
    // Besides hidden fields and buttons, a password form may hold password inputs only; a select
    // or checkbox refuses it.
    if (walk.passwordPage)
        return input && type == QLatin1String("password") && takePassword(walk, attributes, name);
    return takeApiControl(walk, tag, type, attributes, match.end);
}

bool closePasswordForm(const Walk &walk)
{
    const Form &form = walk.form;
    if (form.newField.isEmpty() || form.confirmField.isEmpty())
        return false;
    const QString prefix = form.newField.left(form.newField.lastIndexOf(u'.') + 1);
    const bool current = !form.currentField.isEmpty();
    if (form.newField == prefix + QLatin1String("pw1")) {
        if (form.confirmField != prefix + QLatin1String("pw2"))
            return false;
        if (current && form.currentField != prefix + QLatin1String("pw0")
            && form.currentField != prefix + QLatin1String("oldpw"))
            return false;
    } else {
        if (form.confirmField != prefix + QLatin1String("confirm_password"))
            return false;
        if (current && form.currentField != prefix + QLatin1String("old_password"))
            return false;
    }
    // The stock form must hold exactly three fields: the two named here and the token, which
    // readForm has already required.
    return !form.cbiAdmin
        || (walk.validatorSeen && form.fields.size() == 3
            && form.fields.value(QStringLiteral("cbi.submit")) == QLatin1String("1")
            && form.fields.value(QStringLiteral("cbi.apply")) == QLatin1String("Save & Apply"));
}

// Accepts the switch once its state is known, its values are complete and the visible text of the
// form says that it is an API switch.
bool closeApiForm(const Walk &walk)
{
    static const QRegularExpression label = pattern(
        R"re(\bAPI\s+(?:(?:write|access)\s+)?switch\b|\b(?:enable|write)\s+API\b|API\s*开关|запись\s+API\b)re", true);
    static const QRegularExpression disabling
        = pattern(R"re(\b(?:disable|block|deny)\s+(?:the\s+)?(?:miner\s+)?API\b)re", true);
    const Form &form = walk.form;
    if (form.apiState != 0 && form.apiState != 1)
        return false;
    // A select or a pair of radio buttons must offer both values, while a checkbox offers 1 alone.
    const QSet<QString> expected = walk.kind == QLatin1String("checkbox")
        ? QSet<QString>{QStringLiteral("1")}
        : QSet<QString>{QStringLiteral("0"), QStringLiteral("1")};
    if (walk.values != expected)
        return false;
    QString words;
    int from = 0;
    // Collects the text between tags, with a space in place of each tag so that words in
    // neighbouring elements do not run together. Attribute values do not count as words.
    for (const LuciScan::Match &tag : LuciScan::tags(walk.content)) {
        words += walk.content.mid(from, tag.start - from);
        words += u' ';
        from = tag.end;
    }
    words += walk.content.mid(from);
    // A switch worded as disabling the API would turn the meaning of 1 around, while readForm sets
    // apiValue to 1 for every accepted switch.
    if (!matches(label, words) || matches(disabling, words))
        return false;
    if (!form.cbiApi)
        return true;
    // mid(5) drops "cbid.", so cbid.miner.1.api_switch gives cbi.cbe.miner.1.api_switch. The stock
    // form needs this companion for a checkbox because an unchecked one sends nothing.
    const QString cbe = QStringLiteral("cbi.cbe.") + form.apiField.mid(5);
    return walk.validatorSeen && form.apiField.startsWith(QLatin1String("cbid."))
        && form.fields.value(QStringLiteral("cbi.submit")) == QLatin1String("1")
        && form.fields.value(QStringLiteral("cbi.apply")) == QLatin1String("Save & Apply")
        && (walk.kind != QLatin1String("checkbox") || form.fields.contains(cbe));
}

// Fills form as it goes, so after false its contents are partial and must not be used. The
// attributes are taken by value because the stock handlers are removed from them.
bool readForm(const QString &path, QMap<QString, QString> attributes, QStringView content, Form &form)
{
    const QString urlEncoded = QStringLiteral("application/x-www-form-urlencoded");
    const QString multipart = QStringLiteral("multipart/form-data");
    const QString enctype = attributes.contains(QStringLiteral("enctype"))
        ? attributes.value(QStringLiteral("enctype")).toLower()
        : urlEncoded;
    form.multipart = enctype == multipart;
    const bool api = apiPage(path);
    // Only a form with the exact stock name, encoding and both handlers counts as stock. The
    // handlers must go before unsafeAttributes runs, which refuses names beginning with "on".
    if ((path == luciAdmin || api) && form.multipart && attributes.value(QStringLiteral("name")) == QLatin1String("cbi")
        && attributes.value(QStringLiteral("onsubmit")).trimmed()
            == QLatin1String("return cbi_validate_form(this, 'Some fields are invalid, cannot save values!')")
        && attributes.value(QStringLiteral("onreset")).trimmed() == QLatin1String("return cbi_validate_reset(this)")) {
        attributes.remove(QStringLiteral("onsubmit"));
        attributes.remove(QStringLiteral("onreset"));
        form.cbiAdmin = path == luciAdmin;
        form.cbiApi = api;
    }
    // The action must be present and equal to the page's own path, so an empty, relative or
    // absolute address is refused. A form tag with a repeated attribute arrives as an empty map
    // and fails at the method.
    if (attributes.value(QStringLiteral("method")).toLower() != QLatin1String("post")
        || !attributes.contains(QStringLiteral("action")) || attributes.value(QStringLiteral("action")) != path
        || unsafeAttributes(attributes) || attributes.contains(QStringLiteral("target"))
        || (enctype != multipart && enctype != urlEncoded))
        return false;

    Walk walk{content, form, false, false, false, {}, {}};
    walk.passwordPage = passwordPage(path);
    for (const LuciScan::Match &tag : LuciScan::tags(content)) {
        if (!takeTag(walk, content, tag))
            return false;
    }
    // A select left open, or a form without a token, is refused.
    if (walk.insideSelect || form.fields.value(QStringLiteral("token")).isEmpty())
        return false;
    const QString cbe = QStringLiteral("cbi.cbe.");
    // This waits for the end of the walk because a cbi.cbe field may come before the switch it
    // belongs to. In a password form apiField is empty, so such a field is refused there.
    for (auto it = form.fields.begin(); it != form.fields.end(); ++it) {
        if (it.key().startsWith(cbe)
            && (!form.apiField.startsWith(QLatin1String("cbid.")) || it.key() != cbe + form.apiField.mid(5)))
            return false;
    }
    if (!(walk.passwordPage ? closePasswordForm(walk) : closeApiForm(walk)))
        return false;
    if (!walk.passwordPage)
        form.apiValue = QStringLiteral("1");
    form.action = path;
    return true;
}

} // namespace

namespace detail {

// Returns the page's text with hidden elements replaced by markers. A null string means the page
// was refused; an empty page gives an empty string that is not null.
QString document(const QByteArray &page, bool keepCbi)
{
    if (page.size() > pageLimit || page.contains('\0'))
        return {};
    const QString decoded = QString::fromUtf8(page);
    // Bytes that are not valid UTF-8 decode to replacement characters and do not come back the
    // same, so such a page is refused.
    if (decoded.toUtf8() != page)
        return {};
    // A page that brings its own marker could pass for one written by keptReplacement, so this has
    // to be checked before the replacing starts.
    if (keepCbi && LuciScan::containsCaseless(decoded, QLatin1String("<dr-cbi-")))
        return {};
    QString result;
    result.reserve(decoded.size());
    int from = 0;
    for (const LuciScan::Match &match : LuciScan::hidden(decoded)) {
        result += QStringView(decoded).mid(from, match.start - from);
        const QStringView element = QStringView(decoded).mid(match.start, match.end - match.start);
        result += keepCbi ? keptReplacement(element) : QString(inertContent);
        from = match.end;
    }
    result += QStringView(decoded).mid(from);
    // Runs on the result, so what was inside a replaced element no longer counts.
    if (LuciScan::unsafe(result))
        return {};
    // An empty page is read, and is not a refused one.
    if (result.isNull())
        result = QLatin1String("");
    return result;
}

// Decodes in a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again. An entity outside
// the pattern, or without its semicolon, stays as written.
QString decodeAttribute(const QString &text)
{
    static const QRegularExpression entity = pattern(R"re(&(?:#([0-9]{1,7})|#[xX]([0-9a-fA-F]{1,6})|(amp|lt|gt|quot|apos));)re");
    QString decoded;
    int from = 0;
    QRegularExpressionMatchIterator it = entity.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        decoded += QStringView(text).mid(from, m.capturedStart() - from);
        from = m.capturedEnd();
        const QString name = m.captured(3);
        if (!name.isEmpty()) {
            static const QMap<QString, QChar> named = {{QStringLiteral("amp"), u'&'}, {QStringLiteral("lt"), u'<'},
                {QStringLiteral("gt"), u'>'}, {QStringLiteral("quot"), u'"'}, {QStringLiteral("apos"), u'\''}};
            decoded += named.value(name);
            continue;
        }
        const bool decimal = m.capturedStart(1) >= 0;
        // At most 7 decimal or 6 hexadecimal digits get this far, so the conversion cannot
        // overflow.
        const uint code = (decimal ? m.captured(1) : m.captured(2)).toUInt(nullptr, decimal ? 10 : 16);
        // Surrogate codes and codes past the end of Unicode are no characters and stay as written.
        // A code above 0xffff becomes two units: &#128512; gives 0xd83d and 0xde00.
        if ((code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
            decoded += m.captured(0);
        } else if (QChar::requiresSurrogates(code)) {
            decoded += QChar(QChar::highSurrogate(code));
            decoded += QChar(QChar::lowSurrogate(code));
        } else {
            decoded += QChar(char16_t(code));
        }
    }
    decoded += QStringView(text).mid(from);
    return decoded;
}

} // namespace detail

// Maps lower-case attribute names to decoded values, a name without a value to an empty string. A
// repeated name, even in another case, empties the whole result, because readers may differ on
// which value counts; callers take an empty map for a refusal.
QMap<QString, QString> parseTag(const QString &text)
{
    static const QRegularExpression attr = pattern(R"re(([\w.-]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?)re");
    QMap<QString, QString> attributes;
    QRegularExpressionMatchIterator it = attr.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(1).toLower();
        if (attributes.contains(name))
            return {};
        QString value;
        for (int n = 2; n <= 4; ++n) {
            // The three groups are the double-quoted, single-quoted and bare value. The start
            // position shows which one took part, even when the value is empty.
            if (m.capturedStart(n) >= 0) {
                value = detail::decodeAttribute(m.captured(n));
                break;
            }
        }
        attributes.insert(name, value);
    }
    return attributes;
}

// Keeps an address when it equals one of the known paths in full, so one with a host or a query is
// left out. Each is listed once, where it was first found.
QStringList links(const QByteArray &page)
{
    const QString text = detail::document(page, false);
    QStringList found;
    for (const LuciScan::Match &anchor : LuciScan::anchors(text)) {
        const QMap<QString, QString> attributes = parseTag(anchor.captured(text, 1).toString());
        const QString href = attributes.value(QStringLiteral("href"));
        if (!unsafeAttributes(attributes) && (passwordPage(href) || apiPage(href)) && !found.contains(href))
            found.append(href);
    }
    return found;
}

// An unknown path, a page without a form and a refused form all return a page with no form filled
// in; ambiguous is set only when it is unclear which form is meant.
Page parse(const QString &path, const QByteArray &body)
{
    Page page;
    const bool password = passwordPage(path);
    if (!password && !apiPage(path))
        return page;
    // Stock markers are kept for the stock password page and the API pages. On other password
    // pages a comment or script inside the form becomes inert content and refuses it.
    const QString text = detail::document(body, path == luciAdmin || !password);
    const QVector<LuciScan::Match> forms = LuciScan::forms(text);
    if (forms.isEmpty())
        return page;
    // Counting the form start tags as well catches one that did not become a form of its own in
    // the list.
    if (forms.size() > 1 || LuciScan::formStarts(text) != 1) {
        page.ambiguous = true;
        return page;
    }
    Form form;
    // The local form is copied into the page only after readForm accepts it, so a partly filled
    // one never reaches the caller.
    if (readForm(path, parseTag(forms.first().captured(text, 1).toString()), forms.first().captured(text, 2), form))
        (password ? page.password : page.api) = form;
    return page;
}

} // namespace AccessForms
