/*
 * Sends get and post requests through AntminerHttp::request and passes each reply through whole,
 * which replaces one that was cut off with an empty response.
 */
#include "antminerpage.h"

namespace AntminerPage {
namespace {

AntminerHttp::Response whole(AntminerHttp::Response response)
{
    if (response.cut)
        return {};
    return response;
}

} // namespace

AntminerHttp::Response get(const QString &ip, const QString &user, const QString &password, const QByteArray &path)
{
    // The empty body is what makes this a GET.
    return whole(AntminerHttp::request(ip, user, password, path, {}));
}

AntminerHttp::Response post(const QString &ip, const QString &user, const QString &password, const QByteArray &path,
                            const QByteArray &body)
{
    // An empty body would turn the post into a GET.
    if (body.isEmpty())
        return {};
    return whole(AntminerHttp::request(ip, user, password, path, body));
}

} // namespace AntminerPage
