/*
 * Keeps the latest frame of each channel and direction in memory and hands it to whoever sends in
 * the opposite direction, with token buckets limiting addresses and channels. An exchange first
 * drops what is past its time, then makes all its checks, and only then writes the slot, the
 * totals and the expiry queue. The queue is in time order, so expiry stops at the first entry
 * still young; the serial in each entry tells whether its slot was overwritten since.
 */
#include "relaystore.h"

#include <algorithm>

namespace Relay {

bool Bucket::take(double rate, double burst, qint64 nowMs)
{
    // Negative tokens mark a bucket never used, which starts full. Otherwise the time passed
    // refills it: at rate 4, 0.5 tokens and 125 ms more give 0.5 + 0.5 = 1, just enough for one
    // request.
    if (tokens < 0)
        tokens = burst;
    else
        tokens = std::min(burst, tokens + double(nowMs - atMs) * rate / 1000.0);
    atMs = nowMs;
    if (tokens < 1)
        return false;
    tokens -= 1;
    return true;
}

bool Bucket::full(double rate, double burst, qint64 nowMs) const
{
    // A full bucket acts like a new one, so sweep() can forget it without changing a later answer.
    return tokens < 0 || tokens + double(nowMs - atMs) * rate / 1000.0 >= burst;
}

bool Store::admit(const QByteArray &address, qint64 nowMs)
{
    if (m_limits.addressRate <= 0)
        return true;
    if (m_addresses[address].take(m_limits.addressRate, m_limits.addressBurst, nowMs))
        return true;
    ++m_counts.refused;
    ++m_counts.limited;
    return false;
}

Answer Store::refuse(int status, const char *reason)
{
    ++m_counts.refused;
    if (status == 429 || status == 503)
        ++m_counts.limited;
    Answer answer;
    answer.status = status;
    answer.reason = reason;
    return answer;
}

bool Store::young(const Slot &slot, qint64 nowMs) const
{
    return !slot.frame.isEmpty() && nowMs - slot.storedMs <= m_limits.ttlMs;
}

Answer Store::exchange(const QByteArray &frame, qint64 nowMs)
{
    if (frame.size() > maxFrame)
        return refuse(413, "frame too large");
    if (frame.size() < minFrame)
        return refuse(400, "frame too short");
    if (frame.at(0) != 1)
        return refuse(400, "unknown frame version");
    if (frame.at(1) != 0 && frame.at(1) != 1)
        return refuse(400, "unknown direction");
    const int direction = frame.at(1);
    const QByteArray channelId = frame.mid(2, routeSize - 2);

    expire(nowMs);
    auto found = m_channels.find(channelId);
    if (found == m_channels.end() && m_channels.size() >= m_limits.maxChannels)
        return refuse(503, "too many channels");
    // A copy, written back only together with the stored frame, so a refusal spends no token. The
    // rate is also the burst: at 4, four requests may come at once.
    Bucket bucket = found == m_channels.end() ? Bucket() : found->sides[direction].bucket;
    if (!bucket.take(m_limits.channelRate, m_limits.channelRate, nowMs))
        return refuse(429, "too many requests on this channel");
    // The overwritten frame gives its bytes back, so replacing 500 bytes with 600 needs room for
    // only 100 more.
    const qint64 replaced = found == m_channels.end() ? 0 : found->sides[direction].frame.size();
    if (m_bytes - replaced + frame.size() > m_limits.maxBytes)
        return refuse(503, "relay full");

    if (found == m_channels.end())
        found = m_channels.insert(channelId, Channel());
    Slot &own = found->sides[direction];
    // Both totals depend on the old frame, so they are brought up to date before it is
    // overwritten.
    m_frames += own.frame.isEmpty();
    m_bytes += frame.size() - own.frame.size();
    own.frame = frame;
    own.storedMs = nowMs;
    own.serial = ++m_serial;
    own.bucket = bucket;
    m_queue.push_back({nowMs, own.serial, found.key(), direction});
    ++m_counts.stored;
    // Entries of replaced frames wait in the queue until their time; once they outnumber the
    // frames held, one pass drops them, which costs O(1) for each store since the last pass.
    if (m_queue.size() > 2 * size_t(m_frames) + 1024)
        m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(), [this](const Stored &s) { return !current(s); }),
                      m_queue.end());

    const Slot &other = found->sides[1 - direction];
    Answer answer;
    if (young(other, nowMs)) {
        answer.status = 200;
        answer.frame = other.frame;
        ++m_counts.delivered;
    } else {
        answer.status = 204;
        ++m_counts.empty;
    }
    return answer;
}

bool Store::current(const Stored &stored) const
{
    const auto found = m_channels.constFind(stored.channel);
    return found != m_channels.constEnd() && found->sides[stored.direction].serial == stored.serial;
}

void Store::expire(qint64 nowMs)
{
    while (!m_queue.empty() && nowMs - m_queue.front().storedMs > m_limits.ttlMs) {
        const Stored stored = std::move(m_queue.front());
        m_queue.pop_front();
        const auto found = m_channels.find(stored.channel);
        if (found == m_channels.end())
            continue;
        Slot &slot = found->sides[stored.direction];
        // A later store refilled the slot; its own entry, further back in the queue, will expire
        // that frame.
        if (slot.serial != stored.serial || slot.frame.isEmpty())
            continue;
        m_bytes -= slot.frame.size();
        --m_frames;
        slot.frame.clear();
        if (found->sides[1 - stored.direction].frame.isEmpty())
            m_channels.erase(found);
    }
}

void Store::sweep(qint64 nowMs)
{
    expire(nowMs);
    for (auto it = m_addresses.begin(); it != m_addresses.end();)
        it = it->full(m_limits.addressRate, m_limits.addressBurst, nowMs) ? m_addresses.erase(it) : std::next(it);
}

} // namespace Relay
