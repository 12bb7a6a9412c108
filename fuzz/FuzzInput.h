#pragma once

// What the fuzz targets share: readers for the two input layouts they use
// and the do-nothing stand-ins for the media socket's neighbours.
#include "net/IRzMediaPacketSink.h"
#include "tests/common/NullPacketSink.h"
#include "net/RzTransportLink.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rzfuzz {

// Reads fixed-size values one after another; bytes past the end read as 0.
class Script
{
public:
    Script(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    void take(void *out, size_t n)
    {
        std::memset(out, 0, n);
        const size_t have = m_at < m_size ? std::min(n, m_size - m_at) : 0;
        if (have)
            std::memcpy(out, m_data + m_at, have);
        m_at += n;
    }
    template <typename T> T get()
    {
        T value;
        take(&value, sizeof value);
        return value;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Reads records of [mode:u8][length:u16 LE][length bytes]; a length above
// the remaining input is cut to it, an incomplete record head ends the input.
class Records
{
public:
    Records(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool next(uint8_t &mode, const uint8_t *&bytes, size_t &length)
    {
        if (m_at + 3 > m_size)
            return false;
        mode = m_data[m_at];
        length = size_t(m_data[m_at + 1]) | size_t(m_data[m_at + 2]) << 8;
        m_at += 3;
        if (length > m_size - m_at)
            length = m_size - m_at;
        bytes = m_data + m_at;
        m_at += length;
        return true;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

using NullSink = ::NullPacketSink;

// A transport that exists and ignores every request; the target sets its
// state directly. Time information is empty unless a target overrides it.
class Transport : public RzTransportLink
{
public:
    bool exists() const override { return true; }
    bool timeInfo(TransportTimeInfo &info) override
    {
        info = TransportTimeInfo();
        return true;
    }
    bool isPlaying() const override { return playing; }
    bool isSyncPending() const override { return pending; }
    qint64 positionSamples() const override { return position; }
    void syncPosition(double) override {}
    void requestLocate(double) override {}
    void requestStop() override {}
    void requestRecord(bool) override {}
    void stop() override {}

    bool playing = false;
    bool pending = false;
    qint64 position = 0;
};

} // namespace rzfuzz
