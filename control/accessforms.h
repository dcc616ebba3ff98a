#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Strict reading of a WhatsMiner's LuCI pages: the page sanitiser, the tag reader, the
// links to the password and API switch pages, and the one form of such a page that the
// access activation may post. Whatever is not recognised as a stock-like page or form gives
// no text, no link or no form rather than a guess. Pure text work, safe on any thread.
namespace AccessForms {

// The stock LuCI admin password page and the names (and ids) of its two password inputs.
inline const QString luciAdmin = QStringLiteral("/cgi-bin/luci/admin/system/admin");
inline const QString firstPassword = QStringLiteral("cbid.system._pass.pw1");
inline const QString secondPassword = QStringLiteral("cbid.system._pass.pw2");

// One accepted form: what a post into it needs.
struct Form {
    QString action; // the page path the form posts to; empty: no usable form
    QMap<QString, QString> fields; // hidden and submit fields posted back unchanged
    QString currentField; // current-password input, empty when the form has none
    QString newField;
    QString confirmField;
    QString apiField; // the API switch control
    QString apiValue; // what turns API writes on: "1" in an accepted API form
    int apiState = -1; // what the switch shows: -1 undetermined, 0 off, 1 on
    bool multipart = false; // multipart/form-data, else URL-encoded
    bool cbiAdmin = false; // the stock CBI form of luciAdmin
    bool cbiApi = false; // a stock CBI form on an API switch page
    int minLength = 0; // largest minlength of the new and repeat inputs, 0 when none
    int maxLength = 0; // smallest maxlength of those inputs, 0 when none
};

// One page read: at most one of the two forms is filled, chosen by the page path.
struct Page {
    Form password;
    Form api;
    bool ambiguous = false; // more than one form element: nothing may be posted
};

// The form of a password page or an API switch page requested at path, from the raw body.
// Any other path, a refused page or a refused form gives a page without forms.
Page parse(const QString &path, const QByteArray &body);

// The password-page and API-page paths a page links to, in order of first appearance.
QStringList links(const QByteArray &page);

// The attributes of one tag's text (what follows the tag name up to ">"): lower-case name
// to decoded value, an attribute without a value mapping to "". A repeated name gives an
// empty map.
QMap<QString, QString> parseTag(const QString &text);

namespace detail {
// The page text with comments and script, style, template, noscript, textarea and title
// elements replaced by placeholders; null for a page that is refused (over 1 MiB, a NUL,
// not clean UTF-8, an unclosed comment or element, a base, a refresh or a disabled
// fieldset). keepCbi keeps plain comments and the stock form-validation script as
// "<dr-cbi-comment>" and "<dr-cbi-validator>" and refuses a page holding "<dr-cbi-".
QString document(const QByteArray &page, bool keepCbi);

// An attribute value with the character references &#N; &#xH; &amp; &lt; &gt; &quot;
// &apos; decoded; anything else stays as written.
QString decodeAttribute(const QString &text);
} // namespace detail

} // namespace AccessForms
