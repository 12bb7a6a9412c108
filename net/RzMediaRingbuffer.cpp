/*
 * Keeps packet copies in arrival order under one mutex. Bytes enter in push() and leave in pop()
 * or clear(), and m_queuedBytes follows each change, because both the budget test and fillLevel()
 * read it.
 */
#include "net/RzMediaRingbuffer.h"

#include "net/MediaPackets.h"

#include <QMutexLocker>

RzMediaRingbuffer::RzMediaRingbuffer() = default;

RzMediaRingbuffer::~RzMediaRingbuffer() = default;

void RzMediaRingbuffer::push(const quint8 *packet, bool resetMark)
{
    if (!packet)
        return;
    const qint64 length = mediabytes::getU16(packet + 2);
    if (length == 0)
        return;
    auto copy = std::make_unique<RzQueuedPacket>();
    copy->bytes = QByteArray(reinterpret_cast<const char *>(packet), int(length));
    copy->reset = resetMark;
    QMutexLocker lock(&m_mutex);
    // With 4,999,000 bytes queued and the default limit, a packet of 1,500 would reach 5,000,500:
    // the queue is emptied and m_queuedBytes ends at 1,500.
    if (m_queuedBytes + length > m_limit) {
        m_packets.clear();
        m_queuedBytes = 0;
    }
    m_packets.push_back(std::move(copy));
    m_queuedBytes += length;
}

bool RzMediaRingbuffer::hasData()
{
    QMutexLocker lock(&m_mutex);
    return !m_packets.empty();
}

std::unique_ptr<RzQueuedPacket> RzMediaRingbuffer::pop()
{
    QMutexLocker lock(&m_mutex);
    if (m_packets.empty())
        return nullptr;
    std::unique_ptr<RzQueuedPacket> packet = std::move(m_packets.front());
    m_packets.pop_front();
    m_queuedBytes -= packet->bytes.size();
    return packet;
}

void RzMediaRingbuffer::clear()
{
    // Declared outside the locked block, so the packets are freed after the mutex is released and
    // other threads need not wait for that.
    std::deque<std::unique_ptr<RzQueuedPacket>> dropped;
    {
        QMutexLocker lock(&m_mutex);
        dropped.swap(m_packets);
        m_queuedBytes = 0;
    }
}

double RzMediaRingbuffer::fillLevel()
{
    QMutexLocker lock(&m_mutex);
    return m_limit > 0 ? double(m_queuedBytes) / double(m_limit) : 0.0;
}

void RzMediaRingbuffer::setLimit(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_limit = bytes;
}

qint64 RzMediaRingbuffer::queuedBytes()
{
    QMutexLocker lock(&m_mutex);
    return m_queuedBytes;
}

qint64 RzMediaRingbuffer::size()
{
    QMutexLocker lock(&m_mutex);
    return qint64(m_packets.size());
}
