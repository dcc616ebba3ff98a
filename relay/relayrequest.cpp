/*
 * Parses one request in two stages that share a buffer and a state. feed() collects bytes until
 * scanHead() finds the blank line, hands the head to parseHead(), then moves what followed it into
 * the body until the announced length is reached. scanHead() keeps its position between calls, so
 * input may arrive in pieces of any size. An error from either stage goes through fail(), after
 * which further input changes nothing.
 */
#include "relayrequest.h"

#include "relaystore.h"

#include <QList>

#include <algorithm>

namespace Relay {
namespace {

// Eighteen digits at most stay below the qint64 limit of about 9.2e18, so the conversion in
// parseHead() cannot overflow.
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
    if (m_state == complete)
        m_overrun = m_overrun || !bytes.isEmpty();
    if (m_state == failed || m_state == complete)
        return m_state;
    QByteArray rest = bytes;
    if (m_state == reading) {
        m_buffer.append(bytes);
        const int size = scanHead();
        if (size < 0)
            return m_state;
        if (size == 0) {
            // The blank line's four bytes come on top of maxHead: 8195 buffered bytes may still be
            // completed by one more, 8196 without an end cannot.
            if (m_buffer.size() > maxHead + 3)
                return fail(431, "request header too large");
            return m_state;
        }
        if (size - 4 > maxHead)
            return fail(431, "request header too large");
        rest = m_buffer.mid(size);
        if (parseHead(m_buffer.left(size - 4)) == failed)
            return m_state;
        m_buffer.clear();
        m_state = headers;
        // parseHead() has bounded m_length by maxFrame, so the client cannot make this reserve
        // more.
        m_body.reserve(int(m_length));
    }
    // With a length of 100 and 60 bytes stored, 50 new bytes give 40 to the body and set
    // m_overrun.
    const int wanted = int(m_length - m_body.size());
    m_overrun = rest.size() > wanted;
    m_body.append(rest.left(wanted));
    if (m_body.size() == m_length)
        m_state = complete;
    return m_state;
}

int Request::scanHead()
{
    // Past maxHead + 4 bytes the head is too large whatever follows.
    const int end = std::min(int(m_buffer.size()), maxHead + 4);
    const auto refuse = [this](const char *reason) {
        fail(400, reason);
        return -1;
    };
    for (; m_scanned < end; ++m_scanned) {
        const char c = m_buffer.at(m_scanned);
        const char previous = m_scanned > 0 ? m_buffer.at(m_scanned - 1) : '\0';
        if (previous == '\r' && c != '\n')
            return refuse("bare carriage return");
        if (c == '\n') {
            if (previous != '\r')
                return refuse("bare line feed");
            if (m_linePart != 3) {
                if (m_linePart != 2 || m_partSize != 8)
                    return refuse("malformed request line");
                m_linePart = 3;
            } else if (m_scanned >= 3 && m_buffer.at(m_scanned - 2) == '\n') {
                // The increment counts the final LF in: "POST /v1/exchange HTTP/1.1" is 26 bytes,
                // so with two CR LF pairs the result is 30.
                return ++m_scanned;
            }
        } else if (c != '\r' && m_linePart != 3 && !requestLine(c)) {
            return refuse("malformed request line");
        }
    }
    return 0;
}

bool Request::requestLine(char c)
{
    static constexpr char version[] = "HTTP/1.";
    switch (m_linePart) {
    case 0: // the method, a token
    case 1: // the target, visible characters
        // A space ends a part only when the part has bytes; a leading or doubled space falls to
        // the check below and fails.
        if (c == ' ' && m_partSize > 0) {
            ++m_linePart;
            m_partSize = 0;
            return true;
        }
        if (c <= ' ' || c >= 127 || (m_linePart == 0 && c == ':'))
            return false;
        ++m_partSize;
        return true;
    default: // "HTTP/1.0" or "HTTP/1.1"
        // Positions 0 to 6 must match the literal, position 7 is the minor digit, and a ninth byte
        // fails.
        if (m_partSize < 7 ? c != version[m_partSize] : m_partSize > 7 || (c != '0' && c != '1'))
            return false;
        ++m_partSize;
        return true;
    }
}

Request::State Request::parseHead(const QByteArray &head)
{
    // Every line ends in CR LF (checked as the head came in); the last one's ends the head.
    QList<QByteArray> lines = head.split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i)
        lines[i].chop(1);
    const QList<QByteArray> parts = lines.first().split(' ');
    if (parts.size() != 3 || !token(parts[0]) || parts[1].isEmpty()
        || (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0"))
        return fail(400, "malformed request line");
    // The target is compared whole and before the method, so a query string gives 404, and GET on
    // the right path 405.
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
        // A blank before the colon or at the start of the line fails token(), so folded header
        // lines are refused.
        if (colon <= 0 || !token(line.left(colon)))
            return fail(400, "malformed header");
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            // A repeated length is accepted when it is the same number; differing ones would leave
            // the end of the body in doubt.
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
    // Checked after the loop so that a Content-Length beside it, in either order, does not let the
    // request through.
    if (chunked)
        return fail(411, "content length required, chunked transfer not accepted");
    if (m_length < 0)
        return fail(411, "content length required");
    if (m_length > maxFrame)
        return fail(413, "frame too large");
    if (m_length < minFrame)
        return fail(400, "frame too short");
    // The comparison is exact apart from case, so a parameter after the type is refused.
    if (type != "application/octet-stream")
        return fail(415, "content type must be application/octet-stream");
    return m_state;
}

} // namespace Relay
