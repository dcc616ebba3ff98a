#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <deque>

// The relay's memory: the latest frame of every channel and direction, handed to the other
// direction while it is young enough. It reads only a frame's first 34 bytes (version,
// direction, channel id) and never anything after them.
namespace Relay {

struct Limits {
    qint64 ttlMs = 60 * 1000;            // a frame is delivered at most this long after it was stored
    int maxChannels = 20000;
    qint64 maxBytes = 256ll * 1024 * 1024; // frames held at once
    int addressRate = 20;                // requests per second from one address; 0: no limit
    int addressBurst = 40;
    int channelRate = 4;                 // requests per second on one channel and direction
};

constexpr int minFrame = 72;
constexpr int maxFrame = 524358;
constexpr int routeSize = 34; // version, direction, channel id

// A token bucket: rate tokens a second up to burst, one taken per request.
struct Bucket {
    double tokens = -1; // full on first use
    qint64 atMs = 0;

    bool take(double rate, double burst, qint64 nowMs);
    bool full(double rate, double burst, qint64 nowMs) const;
};

// The outcome of one exchange: the HTTP status (200, 204, 400, 429, 503), the frame for 200
// and a one-line reason for a refusal.
struct Answer {
    int status = 204;
    QByteArray frame;
    QByteArray reason;
};

struct Counts {
    qint64 stored = 0;
    qint64 delivered = 0;
    qint64 empty = 0;    // answered 204
    qint64 refused = 0;
    qint64 limited = 0;  // refused with 429 or 503
};

class Store {
public:
    explicit Store(const Limits &limits = {}) : m_limits(limits) {}

    const Limits &limits() const { return m_limits; }

    // Counts a request from the address against its rate; false: answer 429.
    bool admit(const QByteArray &address, qint64 nowMs);
    // Stores the frame as the latest of its channel and direction and answers with the
    // opposite direction's latest frame. A refused frame changes nothing stored. Frames past
    // their time go first, so the caps count only frames that could still be delivered.
    // Every call costs O(1) amortised, however full the store is. The clock never goes back.
    Answer exchange(const QByteArray &frame, qint64 nowMs);
    // Drops frames older than the time to live, channels without a frame and full buckets
    // (these by a walk of the addresses).
    void sweep(qint64 nowMs);

    int channels() const { return int(m_channels.size()); }
    qint64 bytes() const { return m_bytes; }
    const Counts &counts() const { return m_counts; }

private:
    struct Slot {
        QByteArray frame;
        qint64 storedMs = 0;
        quint64 serial = 0; // of the store that left the frame
        Bucket bucket;
    };
    struct Channel {
        Slot sides[2];
    };
    // One store, in the expiry queue; stale once its slot holds a later frame.
    struct Stored {
        qint64 storedMs;
        quint64 serial;
        QByteArray channel;
        int direction;
    };

    Answer refuse(int status, const char *reason);
    bool young(const Slot &slot, qint64 nowMs) const;
    // Drops the frames past their time from the front of the queue.
    void expire(qint64 nowMs);
    bool current(const Stored &stored) const;

    Limits m_limits;
    QHash<QByteArray, Channel> m_channels;
    QHash<QByteArray, Bucket> m_addresses;
    std::deque<Stored> m_queue; // by store time, oldest first
    quint64 m_serial = 0;
    int m_frames = 0;
    qint64 m_bytes = 0;
    Counts m_counts;
};

} // namespace Relay
