#include "relaystore.h"

#include <algorithm>

namespace Relay {

bool Bucket::take(double rate, double burst, qint64 nowMs)
{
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

    auto found = m_channels.find(channelId);
    if (found == m_channels.end()) {
        if (m_channels.size() >= m_limits.maxChannels)
            sweep(nowMs);
        if (m_channels.size() >= m_limits.maxChannels)
            return refuse(503, "too many channels");
    }
    Bucket bucket = found == m_channels.end() ? Bucket() : found->sides[direction].bucket;
    if (!bucket.take(m_limits.channelRate, m_limits.channelRate, nowMs))
        return refuse(429, "too many requests on this channel");
    const qint64 replaced = found == m_channels.end() ? 0 : found->sides[direction].frame.size();
    if (m_bytes - replaced + frame.size() > m_limits.maxBytes) {
        sweep(nowMs);
        found = m_channels.find(channelId);
        const qint64 left = found == m_channels.end() ? 0 : found->sides[direction].frame.size();
        if (m_bytes - left + frame.size() > m_limits.maxBytes)
            return refuse(503, "relay full");
        if (found == m_channels.end() && m_channels.size() >= m_limits.maxChannels)
            return refuse(503, "too many channels");
    }

    if (found == m_channels.end())
        found = m_channels.insert(channelId, Channel());
    Slot &own = found->sides[direction];
    m_bytes += frame.size() - own.frame.size();
    own.frame = frame;
    own.storedMs = nowMs;
    own.bucket = bucket;
    ++m_counts.stored;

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

void Store::sweep(qint64 nowMs)
{
    for (auto it = m_channels.begin(); it != m_channels.end();) {
        bool any = false;
        for (Slot &slot : it->sides) {
            if (!slot.frame.isEmpty() && !young(slot, nowMs)) {
                m_bytes -= slot.frame.size();
                slot.frame.clear();
            }
            any = any || !slot.frame.isEmpty();
        }
        it = any ? std::next(it) : m_channels.erase(it);
    }
    for (auto it = m_addresses.begin(); it != m_addresses.end();)
        it = it->full(m_limits.addressRate, m_limits.addressBurst, nowMs) ? m_addresses.erase(it) : std::next(it);
}

} // namespace Relay
