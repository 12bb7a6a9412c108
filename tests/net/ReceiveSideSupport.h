/*
 * Builds network packets in memory and plays the part of the transport in tests. Each packet
 * builder starts from a zeroed vector of the final size and puts little-endian fields at fixed
 * offsets, so bytes it does not set stay zero. The transport answers from state the test has set
 * and merely logs what it is asked: a sync, locate or stop changes neither its position nor
 * whether it plays. A test that needs movement sets those fields itself or overrides the requests.
 */
#pragma once

// Shared pieces of the receive-side tests: a transport that records what it
// is asked, and audio, audio-info and video packets written byte by byte from
// the wire tables.

#include "net/RzTransportLink.h"

#include <QMutex>
#include <QtGlobal>

#include <atomic>
#include <cstring>
#include <vector>

namespace receivetest {

using Bytes = std::vector<quint8>;

// Low byte first, so 0x7702 is stored as 02 77. The vector must already reach past the field,
// since nothing here grows it or checks the range.
inline void put16(Bytes &b, size_t at, quint16 v)
{
    b[at] = quint8(v);
    b[at + 1] = quint8(v >> 8);
}

inline void put32(Bytes &b, size_t at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = quint8(v >> (8 * i));
}

inline void putF64(Bytes &b, size_t at, double v)
{
    quint64 bits = 0;
    // Copying the bits out and shifting them gives the same byte order on any host.
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i)
        b[at + size_t(i)] = quint8(bits >> (8 * i));
}

struct AudioFields
{
    quint32 blockPosition = 0;
    quint32 runningPosition = 0;
    quint32 previousGranule = 0;
    quint32 sampleRate = 48000;
    quint16 codec = 5;
    quint16 channels = 2;
    quint16 headerIndex = 0;
    // Callers OR state bits into the low byte, such as 0x02 for a playing studio.
    quint16 flags = 0x7700;
};

// Audio packet (type 1): 32-byte header, then the payload.
inline Bytes audioPacket(const AudioFields &f, const Bytes &payload = Bytes(), int lengthOverride = -1)
{
    Bytes p(32 + payload.size(), 0);
    p[0] = 0xA9;
    p[1] = 1;
    // A length override of zero or more changes this field alone and leaves the vector at its real
    // size, which gives a packet whose stated length is false.
    put16(p, 2, quint16(lengthOverride >= 0 ? lengthOverride : int(p.size())));
    put32(p, 8, f.blockPosition);
    put32(p, 12, f.runningPosition);
    put32(p, 16, f.previousGranule);
    put32(p, 20, f.sampleRate);
    put16(p, 24, f.codec);
    put16(p, 26, f.channels);
    put16(p, 28, f.headerIndex);
    put16(p, 30, f.flags);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!payload.empty())
        std::memcpy(p.data() + 32, payload.data(), payload.size());
    return p;
}

// Audio info packet (type 8), 32 bytes.
inline Bytes audioInfoPacket(double rate, quint32 bitrate, quint16 channels, quint16 codec,
                             quint16 flags = 1)
{
    Bytes p(32, 0);
    p[0] = 0xA9;
    p[1] = 8;
    put16(p, 2, 32);
    putF64(p, 8, rate);
    put32(p, 16, bitrate);
    put16(p, 20, channels);
    put16(p, 22, codec);
    put16(p, 24, flags);
    return p;
}

// Video packet (type 2): 24-byte header, then one coded frame.
inline Bytes videoPacket(quint32 position, quint32 flags, const Bytes &payload, quint8 frameRate = 18,
                         quint16 headerFlag = 0, quint8 codec = 2, quint16 width = 640, quint16 height = 480)
{
    Bytes p(24 + payload.size(), 0);
    p[0] = 0xA9;
    p[1] = 2;
    put16(p, 2, quint16(p.size()));
    put32(p, 8, position);
    put32(p, 12, flags);
    p[16] = codec;
    p[17] = frameRate;
    put16(p, 18, headerFlag);
    put16(p, 20, width);
    put16(p, 22, height);
    if (!payload.empty())
        std::memcpy(p.data() + 24, payload.data(), payload.size());
    return p;
}

// A transport that records the requests it is given.
class FakeTransport : public RzTransportLink
{
public:
    bool exists() const override { return present.load(); }
    bool timeInfo(TransportTimeInfo &out) override
    {
        if (!present.load())
            return false;
        // The mutex guards the info and the request lists, which a render thread and the test may
        // touch at once; the single flags and counters are atomic instead.
        QMutexLocker lock(&mutex);
        out = info;
        return true;
    }
    bool isPlaying() const override { return playing.load(); }
    bool isSyncPending() const override { return syncPending.load(); }
    qint64 positionSamples() const override { return position.load(); }
    void syncPosition(double seconds) override
    {
        QMutexLocker lock(&mutex);
        syncs.push_back(seconds);
    }
    void requestLocate(double seconds) override
    {
        QMutexLocker lock(&mutex);
        locates.push_back(seconds);
    }
    void requestStop() override { stopRequests.fetch_add(1); }
    void requestRecord(bool on) override
    {
        QMutexLocker lock(&mutex);
        records.push_back(on);
    }
    void stop() override { stops.fetch_add(1); }

    void setInfo(const TransportTimeInfo &i)
    {
        QMutexLocker lock(&mutex);
        info = i;
    }

    std::atomic<bool> present{true};
    std::atomic<bool> playing{false};
    std::atomic<bool> syncPending{false};
    std::atomic<qint64> position{0};
    std::atomic<int> stopRequests{0};
    std::atomic<int> stops{0};
    // Public so that a test can hold it while reading the lists when another thread is running.
    mutable QMutex mutex;
    TransportTimeInfo info;
    std::vector<double> syncs;
    std::vector<double> locates;
    std::vector<bool> records;
};

inline TransportTimeInfo timeInfo(double position, double rate = 48000.0, bool playing = false)
{
    TransportTimeInfo info;
    info.samplePosition = position;
    info.sampleRate = rate;
    // At 48 kHz this tempo makes a beat 24,000 samples long.
    info.tempo = 120.0;
    info.flags = 0x7700 | (playing ? 0x02 : 0);
    return info;
}

} // namespace receivetest
