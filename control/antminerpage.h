#pragma once

#include "antminerhttp.h"

#include <QByteArray>
#include <QString>

// An Antminer CGI page for the control operations: AntminerHttp::request, except that a reply
// ended early by the time-out or the size cap counts as no exchange (status 0). A page that
// did not arrive whole is never read as an answer, so a cut-off reply to a write or a reboot
// is "sent, not confirmed" rather than a success.
namespace AntminerPage {

AntminerHttp::Response get(const QString &ip, const QString &user, const QString &password, const QByteArray &path);

AntminerHttp::Response post(const QString &ip, const QString &user, const QString &password, const QByteArray &path,
                            const QByteArray &body);

} // namespace AntminerPage
