/*
 * Answers a simulated miner's JSON API connections from tables that can be changed while it runs.
 * A connection thread gathers bytes in serveBare or serveFramed until a request is complete, logs
 * it with record, looks up reply and faults with answer, and sends them through respond. Recording
 * comes before the lookup because switchAfter counts recorded requests. One non-recursive mutex
 * guards the ports, log, switch and observer; results leave it as copies, so no socket is read or
 * written while it is held.
 */
#include "simminer.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <ctime>

namespace Sim {
namespace {

constexpr int requestWaitMs = 10000;       // a request that does not complete in time is dropped
constexpr int requestCap = 1024 * 1024;    // nor is a request larger than this read further
constexpr quint16 defaultBarePort = 4028;
constexpr quint16 defaultFramedPort = 4433;

// Joins command and param with a newline, so "get" with param "x" gives "get\nx". An empty param
// gives the bare command, which is the entry that lookups try second.
QString key(const QString &command, const QString &param)
{
    return param.isEmpty() ? command : command + QLatin1Char('\n') + param;
}

// Strings come out without quotes and other values as compact JSON, so a param of 0 matches a
// table entry set with "0". Null and missing values both become empty, the same as no param.
QString textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isUndefined() || value.isNull())
        return {};
    return QString::fromUtf8(Reply::json(value).bytes);
}

// The rows of a pool list rewritten to the slots with an address: each row keeps the fields
// of the row it replaces (or of the first one), the first slot listed is the active one.
QJsonArray poolRows(const QJsonArray &rows, const QVector<PoolShown> &pools, bool modern)
{
    QJsonArray out;
    for (const PoolShown &pool : pools) {
        if (pool.url.isEmpty())
            continue;
        // Counts the rows written, not the slots read: with slots A, empty, B, the rows are A as 0
        // and B as 1, each built on the old row of that index. An empty old list gives rows with
        // only the fields set below.
        const int n = int(out.size());
        QJsonObject row = (n < rows.size() ? rows.at(n) : rows.isEmpty() ? QJsonValue() : rows.first()).toObject();
        if (modern) {
            row.insert(QStringLiteral("id"), n);
            row.insert(QStringLiteral("url"), pool.url);
            row.insert(QStringLiteral("account"), pool.user);
            row.insert(QStringLiteral("stratum-active"), n == 0);
            row.insert(QStringLiteral("pool-priority"), n);
        } else {
            row.insert(QStringLiteral("POOL"), n);
            row.insert(QStringLiteral("URL"), pool.url);
            row.insert(QStringLiteral("User"), pool.user);
            row.insert(QStringLiteral("Priority"), n);
            row.insert(QStringLiteral("Stratum Active"), n == 0);
        }
        out.append(row);
    }
    return out;
}

QString commandName(const QJsonObject &command)
{
    // Only a missing "cmd" falls back to "command"; a "cmd" that is null counts as present and
    // gives an empty name.
    const QJsonValue cmd = command.value(QLatin1String("cmd"));
    return textOf(cmd.isUndefined() ? command.value(QLatin1String("command")) : cmd);
}

QString paramText(const QJsonObject &command)
{
    const QJsonValue param = command.value(QLatin1String("param"));
    return textOf(param.isUndefined() ? command.value(QLatin1String("parameter")) : param);
}

Reply defaultReply(Framing framing)
{
    if (framing == Framing::framed)
        return Reply::json(QJsonObject{{QStringLiteral("code"), -1}, {QStringLiteral("msg"), QStringLiteral("invalid cmd")}});
    const QJsonObject status{
        {QStringLiteral("STATUS"), QStringLiteral("E")},
        {QStringLiteral("When"), qint64(std::time(nullptr))},
        {QStringLiteral("Code"), 14},
        {QStringLiteral("Msg"), QStringLiteral("Invalid command")},
        {QStringLiteral("Description"), QStringLiteral("cgminer 4.11.1")},
    };
    return Reply::json(QJsonObject{{QStringLiteral("STATUS"), QJsonArray{status}}, {QStringLiteral("id"), 1}});
}

// The least significant byte goes first whatever the host's byte order: 258 (0x0102) becomes 02 01
// 00 00.
QByteArray littleEndian32(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (8 * i)) & 0xffu);
    return out;
}

} // namespace

Reply Reply::json(const QJsonValue &value)
{
    if (value.isObject())
        return {QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)};
    if (value.isArray())
        return {QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)};
    // A QJsonDocument holds only an object or an array at the top, so a scalar is wrapped and the
    // brackets are cut off again: 5 becomes [5], then 5.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return {wrapped.mid(1, wrapped.size() - 2)};
}

Reply Reply::raw(const QByteArray &bytes)
{
    return {bytes};
}

// The opening text is 9 bytes long, so size 12 adds three x and size 4 cuts it to its first four
// bytes. A negative size gives no bytes.
Reply Reply::filler(int size)
{
    QByteArray bytes("{\"fill\":\"");
    if (size > bytes.size())
        bytes.append(QByteArray(size - bytes.size(), 'x'));
    return {bytes.left(std::max(size, 0))};
}

Miner::Miner(const QString &address)
    : m_address(address)
{
    serve(defaultBarePort, Framing::bare);
    serve(defaultFramedPort, Framing::framed);
}

// The caller must hold m_lock; locking here again would deadlock. An unknown port is created
// unserved, so replies and faults can be set before serve() without opening the port.
Miner::Port &Miner::port(quint16 number)
{
    auto it = m_ports.find(number);
    if (it == m_ports.end()) {
        it = m_ports.insert(number, Port{});
        it->framing = number == defaultFramedPort ? Framing::framed : Framing::bare;
    }
    return *it;
}

void Miner::serve(quint16 number, Framing framing)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Port &p = port(number);
    p.framing = framing;
    p.served = true;
}

// Only the served mark is cleared: replies, faults and framing stay and apply again after a later
// serve().
void Miner::unserve(quint16 number)
{
    std::lock_guard<std::mutex> guard(m_lock);
    port(number).served = false;
}

QList<quint16> Miner::ports() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    QList<quint16> out;
    for (auto it = m_ports.cbegin(); it != m_ports.cend(); ++it) {
        if (it->served)
            out.append(it.key());
    }
    return out;
}

// Looks up without port(), so asking about an unknown port does not add it to the map.
Framing Miner::framing(quint16 number) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_ports.constFind(number);
    return it == m_ports.cend() ? Framing::bare : it->framing;
}

void Miner::setHangConnects(quint16 number, bool hang)
{
    std::lock_guard<std::mutex> guard(m_lock);
    port(number).hang = hang;
}

bool Miner::hangsConnects(quint16 number) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_ports.constFind(number);
    return it != m_ports.cend() && it->hang;
}

void Miner::setReply(quint16 number, const QString &command, const Reply &reply, const QString &param)
{
    std::lock_guard<std::mutex> guard(m_lock);
    port(number).replies.insert(key(command, param), reply);
}

// Rewrites the stored replies in place under the lock, so an answer shows either the old pools or
// the new ones in a given reply. Only values change, never keys, which keeps the iterators valid.
void Miner::showPools(const QVector<PoolShown> &pools)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (Port &port : m_ports) {
        for (auto reply = port.replies.begin(); reply != port.replies.end(); ++reply) {
            const bool legacy = reply.key() == QLatin1String("pools");
            // The prefix test also takes in entries set with a param, as their keys begin with the
            // command; "pools" must match exactly, so a "pools" entry with a param is left alone.
            if (!legacy && !reply.key().startsWith(QLatin1String("get.miner.status")))
                continue;
            // Text that does not parse gives an empty object, which has neither list and so
            // reaches the continue below with its bytes unchanged.
            QJsonObject object = QJsonDocument::fromJson(reply.value().bytes).object();
            if (legacy && object.value(QLatin1String("POOLS")).isArray()) {
                object.insert(QStringLiteral("POOLS"), poolRows(object.value(QLatin1String("POOLS")).toArray(), pools, false));
            } else if (QJsonObject msg = object.value(QLatin1String("msg")).toObject(); msg.value(QLatin1String("pools")).isArray()) {
                msg.insert(QStringLiteral("pools"), poolRows(msg.value(QLatin1String("pools")).toArray(), pools, true));
                object.insert(QStringLiteral("msg"), msg);
            } else {
                continue;
            }
            // The whole reply is serialized anew, so its original spacing and member order are not
            // kept.
            reply.value() = Reply::json(object);
        }
    }
}

void Miner::setDefaultReply(quint16 number, const Reply &reply)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Port &p = port(number);
    p.fallback = reply;
    p.fallbackSet = true;
}

// Command faults replace the port's faults as a whole when answer picks them; the two are not
// merged. A delay set for the port therefore does not apply to a command that has its own entry.
void Miner::setFaults(quint16 number, const Faults &faults, const QString &command, const QString &param)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Port &p = port(number);
    if (command.isEmpty())
        p.faults = faults;
    else
        p.commandFaults.insert(key(command, param), faults);
}

void Miner::clearFaults(quint16 number)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Port &p = port(number);
    p.faults = Faults{};
    p.commandFaults.clear();
}

QList<Request> Miner::requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_log;
}

QList<Request> Miner::requests(quint16 number) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    QList<Request> out;
    for (const Request &r : m_log) {
        if (r.port == number)
            out.append(r);
    }
    return out;
}

void Miner::clearRequests()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_log.clear();
}

// Counts what the log holds now, so clearRequests starts the count again. The lock is released
// while waiting, which lets connection threads record.
bool Miner::waitForRequests(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_logged.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_log.size() >= count; });
}

void Miner::record(const Request &request)
{
    Observer observer;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_log.append(request);
        ++m_recorded;
        // Copied under the lock but called after it is released, so the observer can call the
        // miner's locking methods without deadlock. The reply is looked up only after the observer
        // returns, so a slow observer delays it.
        observer = m_observer;
    }
    m_logged.notify_all();
    if (observer)
        observer(*this, request);
}

void Miner::switchAfter(int after, const QByteArray &from, const QByteArray &to)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // With 5 requests recorded and after = 2 this is 7: requests 6 and 7 are answered as before,
    // and the one that raises the count to 8 is the first to be switched.
    m_switchAt = m_recorded + after;
    m_switchFrom = from;
    m_switchTo = to;
}

void Miner::setObserver(Observer observer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_observer = std::move(observer);
}

// Tries command with param, then the command alone, then the port's fallback: "pools" with param
// "1" looks for "pools\n1", then "pools". A request without a name skips the tables. Reply and
// faults are chosen separately, so a command can have faults of its own and still get the default
// reply.
Miner::Answer Miner::answer(quint16 number, const QJsonObject &command) const
{
    const QString name = commandName(command);
    const QString param = paramText(command);
    std::lock_guard<std::mutex> guard(m_lock);
    Answer out;
    const auto it = m_ports.constFind(number);
    if (it == m_ports.cend())
        return {defaultReply(Framing::bare), Faults{}};
    const Port &p = *it;
    const QString full = key(name, param);
    if (!name.isEmpty() && p.replies.contains(full))
        out.reply = p.replies.value(full);
    else if (!name.isEmpty() && p.replies.contains(name))
        out.reply = p.replies.value(name);
    else
        out.reply = p.fallbackSet ? p.fallback : defaultReply(p.framing);
    // Done on the copy, so the tables keep their text and a new switchAfter starts from it. It
    // precedes framing, so a replacement of another length still gets a matching length field.
    if (m_switchAt >= 0 && m_recorded > m_switchAt && !m_switchFrom.isEmpty())
        out.reply.bytes.replace(m_switchFrom, m_switchTo);
    if (!name.isEmpty() && p.commandFaults.contains(full))
        out.faults = p.commandFaults.value(full);
    else if (!name.isEmpty() && p.commandFaults.contains(name))
        out.faults = p.commandFaults.value(name);
    else
        out.faults = p.faults;
    return out;
}

// Gives the stored bytes as they are, without the fallback, the switch or faults. On false *bytes
// is left untouched.
bool Miner::tableReply(quint16 number, const QJsonObject &command, QByteArray *bytes) const
{
    const QString name = commandName(command);
    if (name.isEmpty())
        return false;
    const QString full = key(name, paramText(command));
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_ports.constFind(number);
    if (it == m_ports.cend())
        return false;
    const auto reply = it->replies.constFind(it->replies.contains(full) ? full : name);
    if (reply == it->replies.cend())
        return false;
    *bytes = reply->bytes;
    return true;
}

// The framing is read once, here, so a later serve() with another framing does not change a
// handler already made. The handler holds this, so the miner must outlive it.
Handler Miner::apiHandler(quint16 number)
{
    if (framing(number) == Framing::framed)
        return [this](Connection &c) { serveFramed(c); };
    return [this](Connection &c) { serveBare(c); };
}

// Bare JSON: the client sends the command with no terminator, so the request ends with
// the first complete JSON object (or when the client shuts its side down).
void Miner::serveBare(Connection &connection)
{
    QByteArray buffer;
    QJsonDocument doc;
    // One deadline covers the whole request, so a peer sending a byte at a time cannot extend it.
    // The remaining time is kept at 0 or above because -1 would mean no limit to read().
    const qint64 deadline = monotonicMs() + requestWaitMs;
    for (;;) {
        const Connection::ReadResult r = connection.read(buffer, int(std::max<qint64>(0, deadline - monotonicMs())));
        if (r == Connection::failed)
            return;
        if (r == Connection::data) {
            // The whole buffer is parsed again after each read: {"cmd": alone fails, and succeeds
            // once "pools"} has followed. An array or scalar never ends the request, so it goes on
            // to the size cap, the deadline or the peer's close.
            doc = QJsonDocument::fromJson(buffer);
            if (doc.isObject() || buffer.size() > requestCap)
                break;
        } else {
            // The peer has finished sending, so what came is the request, even if empty or not
            // JSON; it is logged with an empty command and gets the default reply.
            doc = QJsonDocument::fromJson(buffer);
            break;
        }
    }
    const QJsonObject command = doc.isObject() ? doc.object() : QJsonObject();
    record({connection.localPort(), command, buffer, monotonicMs()});
    respond(connection, answer(connection.localPort(), command), Framing::bare);
}

void Miner::serveFramed(Connection &connection)
{
    QByteArray buffer;
    const qint64 deadline = monotonicMs() + requestWaitMs;
    qint64 length = -1;
    // The 4 length bytes count on top of the payload: a length of 10 needs 14 bytes, and a length
    // of 0 completes at 4 with an empty payload.
    while (length < 0 || buffer.size() < length + 4) {
        // Unlike the bare form, a close before the frame is complete drops the request without
        // logging or answering it.
        if (connection.read(buffer, int(std::max<qint64>(0, deadline - monotonicMs()))) != Connection::data)
            return;
        if (length < 0 && buffer.size() >= 4) {
            const auto *b = reinterpret_cast<const uchar *>(buffer.constData());
            // Combined as unsigned and then widened, so a high last byte cannot make the length
            // negative and be taken for the -1 that means not yet known. Bytes 10 01 00 00 (hex)
            // give 272.
            length = qint64(quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24);
            if (length > requestCap) {
                // Logged with the bytes so far, length field included, and closed without a reply.
                record({connection.localPort(), {}, buffer, monotonicMs()});
                return;
            }
        }
    }
    // Bytes after the frame are ignored; a connection carries one request.
    const QByteArray payload = buffer.mid(4, int(length));
    const QJsonDocument doc = QJsonDocument::fromJson(payload);
    const QJsonObject command = doc.isObject() ? doc.object() : QJsonObject();
    record({connection.localPort(), command, payload, monotonicMs()});
    respond(connection, answer(connection.localPort(), command), Framing::framed);
}

void Miner::respond(Connection &connection, const Answer &answer, Framing framing)
{
    const Faults &f = answer.faults;
    // Comes first, so delay, chunks and trailer have no effect on a silent reply.
    if (f.silent) {
        connection.holdUntilClosed();
        return;
    }
    if (!connection.pause(f.delayMs))
        return;

    QByteArray out;
    if (framing == Framing::framed) {
        // Only the length field changes, not the bytes sent: 100 over a 20-byte reply leaves the
        // peer waiting for 80 more.
        const qint64 length = f.frameLength >= 0 ? f.frameLength : answer.reply.bytes.size();
        out = littleEndian32(quint32(length)) + answer.reply.bytes;
    } else {
        out = answer.reply.bytes;
        if (!f.noTerminator)
            out.append('\0');
    }
    out.append(f.trailer);

    // A 10-byte bare reply with its NUL and chunkBytes 4 goes out as 4, 4 and 3 bytes, with a
    // pause before the second and third. An empty output gives a step of 0, but the loop then
    // never runs.
    const int chunk = f.chunkBytes > 0 ? f.chunkBytes : int(out.size());
    for (int at = 0; at < out.size(); at += chunk) {
        if (at > 0 && !connection.pause(f.chunkPauseMs))
            return;
        if (!connection.write(out.mid(at, chunk)))
            return;
    }
    if (f.keepOpen)
        connection.holdUntilClosed();
}

} // namespace Sim
