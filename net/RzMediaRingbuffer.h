#pragma once

#include <QByteArray>
#include <QMutex>
#include <QtGlobal>

#include <deque>
#include <memory>

// One queued media packet: an owned copy, and whether the send thread turns
// the message layer's reset on for it.
struct RzQueuedPacket
{
    QByteArray bytes;
    bool reset = false;
};

// A queue of packet copies with a byte budget: a push that would pass the
// budget first drops everything queued (never the new packet). Every
// operation is safe from any thread.
class RzMediaRingbuffer
{
public:
    static constexpr qint64 DefaultLimit = 5000000;

    RzMediaRingbuffer();
    virtual ~RzMediaRingbuffer();

    RzMediaRingbuffer(const RzMediaRingbuffer &) = delete;
    RzMediaRingbuffer &operator=(const RzMediaRingbuffer &) = delete;

    // Queues a copy of the packet's first `length` bytes (its header's length
    // field). Nothing happens for a length of 0.
    virtual void push(const quint8 *packet, bool resetMark = false);
    virtual bool hasData();
    // The oldest packet, now the caller's; null when empty.
    virtual std::unique_ptr<RzQueuedPacket> pop();
    virtual void clear();
    virtual double fillLevel();
    virtual void setLimit(qint64 bytes);

    qint64 queuedBytes();
    qint64 size();

private:
    std::deque<std::unique_ptr<RzQueuedPacket>> m_packets;
    QMutex m_mutex;
    qint64 m_queuedBytes = 0;
    qint64 m_limit = DefaultLimit;
};
