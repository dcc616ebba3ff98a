/*
 * Sends one JSON command to a miner over a fresh TCP connection and returns the reply object.
 * request binds the socket to the address lanSource picks, writes the command and collects bytes
 * until the port's framing says the reply is complete: a length prefix on framedPort, a NUL or a
 * parsable object on other ports. Bare text goes through detail::parseBare, which retries once
 * with repaired. lanSource shares a mutex-guarded interface list between threads, and failures of
 * request all come back as an empty object.
 */
#include "minerrpc.h"

#include "netinterfaces.h"
#include "safejson.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QTcpSocket>

#include <algorithm>
#include <cctype>

namespace MinerRpc {
namespace {

constexpr int connectWaitCap = 1350;
constexpr qint64 frameMax = 131072;
// Largest buffer accepted, a full frame with its 4-byte prefix. readCap is one byte more, so an
// oversized reply shows itself by that extra byte, and the amount asked of read never drops to 0.
constexpr qint64 bufferCap = frameMax + 4;
constexpr qint64 readCap = frameMax + 5;
constexpr qint64 cacheAgeMs = 3000;

// The lock guards both the list and its age, which have to change together.
struct InterfaceCache {
    QMutex lock;
    Platform::InterfaceList interfaces;
    QElapsedTimer age;
};

InterfaceCache &cache()
{
    static InterfaceCache instance;
    return instance;
}

// Tells whether a value may start after this character, which keeps letters elsewhere from being
// taken for numbers.
bool isNumberStart(char c)
{
    return c == ':' || c == ',' || c == '[';
}

// Repairs "}{" between objects and bare nan/inf/-inf numbers outside strings.
QByteArray repaired(const QByteArray &text)
{
    // One pass that remembers the last non-blank character outside strings. {"a":nan}{"b":-inf}
    // becomes {"a":null},{"b":null}.
    QByteArray out;
    out.reserve(text.size() + 16);
    bool inString = false;
    bool escaped = false;
    char lastSignificant = 0; // last non-blank character outside strings
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        // String contents are copied unchanged; the escaped flag keeps \" from ending the string
        // early.
        if (inString) {
            out.append(c);
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            out.append(c);
            lastSignificant = c;
            continue;
        }
        if (c == '{' && lastSignificant == '}') {
            out.append(',');
            out.append(c);
            lastSignificant = c;
            continue;
        }
        if (isNumberStart(lastSignificant) && (c == 'n' || c == 'N' || c == 'i' || c == 'I' || c == '-')) {
            // A value position holding nan, inf, -nan or -inf (as printf writes them).
            const int word = i + (c == '-' ? 1 : 0);
            int length = 0;
            for (const char *bare : {"nan", "inf"}) {
                if (word + 3 <= text.size() && qstrnicmp(text.constData() + word, bare, 3) == 0) {
                    // The word must end here, so "info" or "inf.5" is left alone. The end of the
                    // text counts as a separator.
                    const char next = word + 3 < text.size() ? text.at(word + 3) : ',';
                    if (!std::isalnum(static_cast<unsigned char>(next)) && next != '_' && next != '.')
                        length = 3;
                }
            }
            if (length > 0) {
                out.append("null");
                // Stops on the word's last letter, since the loop's own increment moves past it.
                i = word + length - 1;
                lastSignificant = 'l';
                continue;
            }
        }
        out.append(c);
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            lastSignificant = c;
    }
    return out;
}

// True when the text's last byte other than blanks closes an object.
bool mayBeComplete(const QByteArray &text)
{
    // A cheap test that spares a parse for each block of a reply that is still arriving.
    for (int i = int(text.size()) - 1; i >= 0; --i) {
        const char c = text.at(i);
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return c == '}';
    }
    return false;
}

} // namespace

namespace detail {

QJsonObject parseBare(const QByteArray &text, bool *isObject)
{
    QJsonParseError error{};
    QJsonDocument doc = SafeJson::parse(text, &error);
    if (error.error != QJsonParseError::NoError) {
        // Valid text never reaches the repair, and text the repair leaves unchanged is not parsed
        // again.
        const QByteArray fixed = repaired(text);
        if (fixed != text)
            doc = SafeJson::parse(fixed, &error);
    }
    const bool object = error.error == QJsonParseError::NoError && doc.isObject();
    if (isObject)
        *isObject = object;
    return object ? doc.object() : QJsonObject();
}

void resetInterfaceCache()
{
    InterfaceCache &c = cache();
    QMutexLocker locker(&c.lock);
    c.interfaces.clear();
    c.age.invalidate();
}

} // namespace detail

QJsonObject request(const QString &address, quint16 port, const QJsonObject &command, int timeoutMs)
{
    QHostAddress host;
    if (!host.setAddress(address) || host.protocol() != QAbstractSocket::IPv4Protocol)
        return {};
    // A wait of -1 would mean no limit at all.
    if (timeoutMs <= 0)
        return {};

    const QString source = lanSource(address);

    // A single clock limits connecting, writing and reading together; each later wait gets what
    // remains of timeoutMs.
    QElapsedTimer clock;
    clock.start();

    QTcpSocket socket;
    if (!source.isEmpty() && !socket.bind(QHostAddress(source), 0))
        return {};

    socket.connectToHost(host, port, QIODevice::ReadWrite);
    if (!socket.waitForConnected(std::min(timeoutMs, connectWaitCap)))
        return {};

    QByteArray frame = QJsonDocument(command).toJson(QJsonDocument::Compact);
    if (port == framedPort) {
        const quint32 length = quint32(frame.size());
        QByteArray prefix(4, '\0');
        // The prefix is little-endian and counts the JSON without itself: 300 bytes give 2C 01 00
        // 00.
        for (int i = 0; i < 4; ++i)
            prefix[i] = char((length >> (8 * i)) & 0xff);
        frame.prepend(prefix);
    }
    if (socket.write(frame) != frame.size())
        return {};

    while (socket.bytesToWrite() > 0) {
        // The check for 0 or less comes before the wait, because -1 would wait without limit.
        const qint64 remaining = timeoutMs - clock.elapsed();
        if (remaining <= 0 || !socket.waitForBytesWritten(int(remaining)))
            return {};
    }

    QByteArray buffer;
    int searched = 0; // the bytes known to hold no NUL
    for (;;) {
        const qint64 elapsed = clock.elapsed();
        if (elapsed >= timeoutMs)
            return {};
        if (socket.bytesAvailable() <= 0) {
            const bool ready = socket.waitForReadyRead(int(timeoutMs - elapsed));
            // A peer may send its reply and close at once. Bytes already received are still used
            // then, even though the wait reports failure.
            if (!ready && socket.bytesAvailable() <= 0)
                return {};
        }
        buffer.append(socket.read(readCap - buffer.size()));
        if (buffer.size() > bufferCap)
            return {};

        if (port == framedPort) {
            if (buffer.size() < 4)
                continue;
            const auto *b = reinterpret_cast<const uchar *>(buffer.constData());
            // A prefix with its top bit set turns negative and is refused along with 0.
            const qint32 length = qint32(quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24);
            if (length < 1 || length > frameMax)
                return {};
            // Waits for length + 4 bytes, so a length of 300 needs 304 in the buffer. Anything
            // beyond them is ignored.
            if (buffer.size() <= qint64(length) + 3)
                continue;
            const QJsonDocument doc = SafeJson::parse(buffer.mid(4, length));
            return doc.isObject() ? doc.object() : QJsonObject();
        }

        // Nothing after the first NUL is looked at; without one the reply may still be arriving,
        // and it cannot be complete before its last byte closes an object.
        const int nul = int(buffer.indexOf('\0', searched));
        // The next search starts at the new bytes, so a long reply is not scanned again from the
        // beginning.
        searched = int(buffer.size());
        if (nul < 0 && !mayBeComplete(buffer))
            continue;
        bool isObject = false;
        // A reply cut after an inner "}" passes mayBeComplete but fails to parse, and the loop
        // then reads on. After a NUL no more can follow, so the same failure is final.
        const QJsonObject reply = detail::parseBare(nul < 0 ? buffer : buffer.left(nul), &isObject);
        if (isObject)
            return reply;
        if (nul >= 0)
            return {};
    }
}

QString lanSource(const QString &address)
{
    QHostAddress target;
    if (!target.setAddress(address) || target.protocol() != QAbstractSocket::IPv4Protocol || target.isLoopback())
        return {};

    InterfaceCache &c = cache();
    QMutexLocker locker(&c.lock);
    // The list is read with the lock held, so threads arriving meanwhile wait and then use the
    // fresh copy.
    if (!c.age.isValid() || c.age.elapsed() > cacheAgeMs) {
        c.interfaces = Platform::interfaces();
        c.age.start();
    }

    QString best;
    int bestPrefix = 0;
    for (const Platform::NetInterface &ni : std::as_const(c.interfaces)) {
        if (!ni.up || !ni.running || ni.loopback || ni.pointToPoint)
            continue;
        if (ni.kind != Platform::NetInterface::Kind::Ethernet && ni.kind != Platform::NetInterface::Kind::Wifi)
            continue;
        for (const Platform::AddressEntry &entry : ni.addresses) {
            if (entry.ip.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            const int p = entry.prefixLength;
            // The longest matching prefix wins, as in routing, so shorter ones than the best so
            // far are skipped.
            if (p < 8 || p > 31 || p < bestPrefix)
                continue;
            if (!target.isInSubnet(entry.ip, p) || target == entry.ip)
                continue;
            const QString text = entry.ip.toString();
            if (p > bestPrefix) {
                best = text;
                bestPrefix = p;
            } else if (text != best) {
                // Two different addresses with the same prefix length leave no clear choice.
                // bestPrefix stays as it is, so a third tie also ends up empty and only a longer
                // prefix can fill best again: two /24 matches give nothing, a /25 match besides
                // them is chosen.
                best.clear();
            }
        }
    }
    return best;
}

} // namespace MinerRpc
