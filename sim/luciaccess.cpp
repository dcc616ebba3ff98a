/*
 * Parses posted forms and renders the access pages as plain functions that keep no state. A
 * request body goes through fields(), which picks the multipart or the URL-encoded reader and
 * returns one map of names to values. In the other direction the page functions build a form from
 * an AccessPages description, the token and the switch state handed in, and wrap it with page().
 * The caller creates the token, remembers it and compares it when the form comes back, so nothing
 * here decides whether a post is accepted.
 */
#include "luciaccess.h"

namespace Sim {

namespace Access {
namespace {

// Turns "a%2Fb+c" into "a/b c". A percent sign without two characters after it, or with two that
// do not parse as hexadecimal, is copied as it stands, so malformed input loses nothing.
QByteArray percentDecoded(const QByteArray &text)
{
    QByteArray out;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        bool ok = false;
        // ok stays false for ordinary characters too, which sends them to the last branch
        // unchanged.
        const int v = c == '%' && i + 2 < text.size() ? text.mid(i + 1, 2).toInt(&ok, 16) : 0;
        if (c == '+') {
            out.append(' ');
        } else if (ok) {
            out.append(char(v));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

// Adds each complete named part to fields and returns the boundary, or an empty array when the
// content type has none. Values are taken byte for byte, without percent decoding.
QByteArray multipartFields(const QByteArray &contentType, const QByteArray &body, QMap<QByteArray, QByteArray> &fields)
{
    const int at = contentType.indexOf("boundary=");
    if (at < 0)
        return {};
    QByteArray boundary = contentType.mid(at + 9).split(';').value(0).trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    // In the body every boundary is preceded by two dashes that the header value does not carry.
    const QByteArray delimiter = "--" + boundary;
    int pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // Two more dashes right after the delimiter mark the end of the whole body.
        if (body.mid(pos, 2) == "--")
            break;
        const int headEnd = body.indexOf("\r\n\r\n", pos);
        const int next = body.indexOf("\r\n" + delimiter, pos);
        // A part needs a blank line before the next delimiter. When a body is cut short, parsing
        // stops here and the parts already read are kept.
        if (headEnd < 0 || next < 0 || headEnd > next)
            break;
        const QByteArray head = body.mid(pos, headEnd - pos);
        const int name = head.indexOf("name=\"");
        if (name >= 0) {
            const int end = head.indexOf('"', name + 6);
            // The 6 skips name=" itself. With name at 0 and the text name="token", end is 11 and
            // the length is 11 - 0 - 6 = 5, the word token.
            fields.insert(head.mid(name + 6, end - name - 6), body.mid(headEnd + 4, next - headEnd - 4));
        }
        // Skips the line break so that pos is again at the start of a delimiter, as the top of the
        // loop expects.
        pos = next + 2;
    }
    return boundary;
}

QByteArray html(const QString &text) { return text.toHtmlEscaped().toUtf8(); }

// Title and content go in as markup, so callers escape their own values first.
QByteArray page(const QByteArray &title, const QByteArray &content)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>\n" + content
        + "\n</body></html>\n";
}

QByteArray tokenInput(const QByteArray &token)
{
    return "<input type=\"hidden\" name=\"token\" value=\"" + token + "\" />\n";
}

const QByteArray cbiForm = "method=\"post\" name=\"cbi\" enctype=\"multipart/form-data\" "
                           "onreset=\"return cbi_validate_reset(this)\" "
                           "onsubmit=\"return cbi_validate_form(this, 'Some fields are invalid, cannot save values!')\"";
const QByteArray validator = "<script type=\"text/javascript\" src=\"/luci-static/resources/cbi.js?v=git-21\"></script>\n";
const QByteArray cbiApply = "<input type=\"submit\" name=\"cbi.apply\" value=\"Save &amp; Apply\" />\n";

// Each attribute starts with a space because the result is appended directly after the name
// attribute. A limit of 0 leaves its attribute out.
QByteArray lengths(const AccessPages &pages)
{
    QByteArray out;
    if (pages.minLength > 0)
        out += " minlength=\"" + QByteArray::number(pages.minLength) + '"';
    if (pages.maxLength > 0)
        out += " maxlength=\"" + QByteArray::number(pages.maxLength) + '"';
    return out;
}

// The value is always empty, so the page never shows the current password. The name is used
// unescaped in attributes and in the script, and must therefore be plain text.
QByteArray stockPassword(const QString &name)
{
    const QByteArray n = name.toUtf8();
    return "<input type=\"password\" name=\"" + n + "\" id=\"" + n + "\" value=\"\" />\n"
           "<img src=\"/luci-static/resources/cbi/reload.gif\" onclick=\"var e = document.getElementById('" + n
        + "'); e.type = (e.type=='password') ? 'text' : 'password';\" />\n<br />\n";
}

} // namespace

QMap<QByteArray, QByteArray> fields(const QByteArray &contentType, const QByteArray &body)
{
    QMap<QByteArray, QByteArray> out;
    // Only the comparison uses lower case. The original header is passed on because a boundary is
    // case-sensitive.
    if (contentType.toLower().startsWith("multipart/form-data")) {
        multipartFields(contentType, body, out);
        return out;
    }
    // Splitting comes before decoding, so an encoded "&" or "=" stays inside its value. Pairs
    // without a name are skipped, and a repeated name keeps its last value.
    for (const QByteArray &pair : body.split('&')) {
        const int eq = pair.indexOf('=');
        if (eq > 0)
            out.insert(percentDecoded(pair.left(eq)), percentDecoded(pair.mid(eq + 1)));
    }
    return out;
}

QByteArray lanStatus(const AccessPages &pages)
{
    const QByteArray object = "{\"device\":\"br-lan\",\"macaddr\":\"" + pages.mac.toUtf8() + "\",\"is_up\":true}";
    return pages.lanArray ? '[' + object + ']' : object;
}

QByteArray overview(const AccessPages &pages)
{
    QByteArray links;
    for (const QString &link : pages.links)
        links += "<a href=\"" + html(link) + "\">" + html(link.section(QLatin1Char('/'), -1)) + "</a>\n";
    return page("Overview", "<h2>Status</h2>\n<div class=\"menu\">\n" + links + "</div>");
}

QByteArray passwordPage(const AccessPages &pages, const QByteArray &token)
{
    const QByteArray action = html(pages.passwordPath);
    // Any style other than "plain" gives the stock form, which has no field for the old password.
    if (pages.passwordStyle == QLatin1String("plain")) {
        return page("Password",
                    "<form method=\"post\" action=\"" + action + "\">\n" + tokenInput(token) + pages.extraField
                        + "<input type=\"password\" name=\"oldpw\" />\n"
                          "<input type=\"password\" name=\"pw1\"" + lengths(pages) + " />\n"
                          "<input type=\"password\" name=\"pw2\"" + lengths(pages) + " />\n"
                          "<input type=\"submit\" value=\"Save\" />\n</form>");
    }
    return page("Administration",
                "<form " + cbiForm + " action=\"" + action + "\">\n" + tokenInput(token)
                    + "<input type=\"hidden\" name=\"cbi.submit\" value=\"1\" />\n" + validator + pages.extraField
                    + "<!-- router password -->\n" + stockPassword(QStringLiteral("cbid.system._pass.pw1"))
                    + stockPassword(QStringLiteral("cbid.system._pass.pw2")) + cbiApply + "</form>");
}

QByteArray apiPage(const AccessPages &pages, const QByteArray &token, bool on)
{
    const QByteArray action = html(pages.apiPath);
    const QByteArray name = html(pages.apiName);
    const QByteArray checked = on ? " checked" : "";
    // A browser sends nothing for an unchecked box, while this hidden companion is sent either
    // way. The name drops its first 5 characters: "cbid.api.default.api_switch" becomes
    // "cbi.cbe.api.default.api_switch".
    const QByteArray cbe = pages.apiName.startsWith(QLatin1String("cbid."))
        ? "<input type=\"hidden\" name=\"cbi.cbe." + name.mid(5) + "\" value=\"1\" />\n"
        : QByteArray();
    if (pages.apiStyle == QLatin1String("cbi")) {
        return page("API", "<form " + cbiForm + " action=\"" + action + "\">\n" + tokenInput(token)
                               + "<input type=\"hidden\" name=\"cbi.submit\" value=\"1\" />\n" + validator + cbe + pages.extraField
                               + "<label>Enable API</label>\n<input type=\"checkbox\" name=\"" + name + "\" value=\"1\"" + checked
                               + " />\n<br />\n" + cbiApply + "</form>");
    }
    QByteArray control;
    if (pages.apiStyle == QLatin1String("select")) {
        control = "<select name=\"" + name + "\">\n<option value=\"1\"" + (on ? " selected" : "") + ">Enable</option>\n"
                  "<option value=\"0\"" + (on ? "" : " selected") + ">Disable</option>\n</select>\n";
    } else if (pages.apiStyle == QLatin1String("radio")) {
        control = "<input type=\"radio\" name=\"" + name + "\" value=\"1\"" + checked + " />On\n"
                  "<input type=\"radio\" name=\"" + name + "\" value=\"0\"" + (on ? "" : " checked") + " />Off\n";
    } else {
        // Every remaining style gets a plain checkbox. Select and radio need no companion field,
        // since they send "0" when off.
        control = cbe + "<input type=\"checkbox\" name=\"" + name + "\" value=\"1\"" + checked + " />\n";
    }
    return page("API", "<form method=\"post\" action=\"" + action + "\">\n" + tokenInput(token) + pages.extraField
                           + "<span>API write switch</span>\n" + control + "<input type=\"submit\" value=\"Save\" />\n</form>");
}

} // namespace Access

} // namespace Sim
