#include "relayrequest.h"

#include "relaystore.h"

#include <QList>

namespace Relay {
namespace {

bool digits(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool token(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (c <= ' ' || c >= 127 || c == ':')
            return false;
    return true;
}

} // namespace

Request::State Request::fail(int status, const char *reason)
{
    m_state = failed;
    m_status = status;
    m_reason = reason;
    m_buffer.clear();
    m_body.clear();
    return m_state;
}

Request::State Request::feed(const QByteArray &bytes)
{
    if (m_state == failed || m_state == complete)
        return m_state;
    QByteArray rest = bytes;
    if (m_state == reading) {
        m_buffer.append(bytes);
        const int end = int(m_buffer.indexOf("\r\n\r\n"));
        if (end > maxHead || (end < 0 && m_buffer.size() > maxHead + 3))
            return fail(431, "request header too large");
        if (end < 0)
            return m_state;
        rest = m_buffer.mid(end + 4);
        if (parseHead(m_buffer.left(end)) == failed)
            return m_state;
        m_buffer.clear();
        m_state = headers;
        m_body.reserve(int(m_length));
    }
    m_body.append(rest.left(int(m_length - m_body.size())));
    if (m_body.size() == m_length)
        m_state = complete;
    return m_state;
}

Request::State Request::parseHead(const QByteArray &head)
{
    // Every line but the last ends in CR (the last one's CR LF ends the head).
    QList<QByteArray> lines = head.split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].endsWith('\r'))
            return fail(400, "bare line feed");
        lines[i].chop(1);
    }
    if (lines.last().contains('\r'))
        return fail(400, "bare carriage return");
    const QList<QByteArray> parts = lines.first().split(' ');
    if (parts.size() != 3 || !token(parts[0]) || parts[1].isEmpty()
        || (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0"))
        return fail(400, "malformed request line");
    if (parts[1] != "/v1/exchange")
        return fail(404, "not found");
    if (parts[0] != "POST")
        return fail(405, "only POST");

    QByteArray type;
    bool chunked = false;
    bool typed = false;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const int colon = int(line.indexOf(':'));
        if (colon <= 0 || !token(line.left(colon)))
            return fail(400, "malformed header");
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            if (!digits(value) || (m_length >= 0 && m_length != value.toLongLong()))
                return fail(400, "bad content length");
            m_length = value.toLongLong();
        } else if (name == "transfer-encoding") {
            chunked = true;
        } else if (name == "content-type") {
            if (typed)
                return fail(400, "duplicate content type");
            typed = true;
            type = value.toLower();
        } else if (name == "expect") {
            if (value.toLower() != "100-continue")
                return fail(417, "expectation not supported");
            m_continue = true;
        }
    }
    if (chunked)
        return fail(411, "content length required, chunked transfer not accepted");
    if (m_length < 0)
        return fail(411, "content length required");
    if (m_length > maxFrame)
        return fail(413, "frame too large");
    if (m_length < minFrame)
        return fail(400, "frame too short");
    if (type != "application/octet-stream")
        return fail(415, "content type must be application/octet-stream");
    return m_state;
}

} // namespace Relay
