#pragma once

#include <QByteArray>

// One HTTP/1.1 request of the relay, read incrementally: only "POST /v1/exchange" with a
// Content-Length body of a frame's size and the octet-stream type. Anything else ends in a
// final error status with a one-line reason. The head is checked byte by byte as it comes,
// so a line ended by a bare LF or CR, or a request line that cannot become
// "METHOD TARGET HTTP/1.x", fails on the byte that shows it.
namespace Relay {

class Request {
public:
    enum State {
        reading,   // more bytes needed
        headers,   // the head is complete and acceptable; the body follows
        complete,  // the body is complete: body()
        failed,    // status() and reason() say why
    };

    static constexpr int maxHead = 8192;

    // Appends bytes and advances; returns the new state. Bytes after the body are ignored.
    State feed(const QByteArray &bytes);

    State state() const { return m_state; }
    int status() const { return m_status; }
    const QByteArray &reason() const { return m_reason; }
    // The client asked for "100 Continue" before sending the body.
    bool expectsContinue() const { return m_continue; }
    const QByteArray &body() const { return m_body; }
    // Bytes came after the body (ignored, but still the client's, unread).
    bool overrun() const { return m_overrun; }

private:
    State fail(int status, const char *reason);
    State parseHead(const QByteArray &head);
    // Checks the head's bytes not seen yet; the length of the head with its blank line once
    // that is in, 0 while more is needed, -1 when failed.
    int scanHead();
    bool requestLine(char c);

    State m_state = reading;
    int m_status = 0;
    QByteArray m_reason;
    QByteArray m_buffer;
    QByteArray m_body;
    qint64 m_length = -1;
    bool m_continue = false;
    bool m_overrun = false;
    int m_scanned = 0;     // head bytes checked so far
    int m_linePart = 0;    // request line: 0 method, 1 target, 2 version, 3 ended
    int m_partSize = 0;    // bytes of that part so far
};

} // namespace Relay
