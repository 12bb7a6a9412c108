#pragma once

// Rebuilds messages from data fragments in a fixed pool of slots and hands
// them, in the order of their ids as far as that order is known, to the data
// reader. Runs on the socket thread that read the fragment, inside the
// message layer's receive lock; it has no lock of its own.

#include <QtGlobal>

#include <atomic>
#include <memory>

class IUdpDataReader;
class RzHostAddress;
class RzReassemblySlot;
struct FragmentHeader;

class RzUdpReader
{
public:
    enum : int {
        SlotCount = 257,
        DatagramBufferSize = 512,
        DefaultTimeoutMs = 1000,
    };
    // Error codes passed to the data reader.
    enum : int {
        ErrorBadDatagram = 2,
        ErrorNoSlot = 3,
        ErrorTooLong = 2048,
    };

    struct Statistics
    {
        qint64 delivered = 0;
        qint64 timeouts = 0;
        qint64 fragments = 0;
        qint64 receiveErrors = 0;
        qint64 transmitErrors = 0;
        // Messages given up (timeouts) in the last whole second: the count
        // of the one-second window that ended last, 0 when that window ended
        // more than a second ago.
        qint64 missesPerSecond = 0;
        // Kept for the statistics display; nothing here checks sequences or
        // resends, so both stay 0.
        qint64 sequenceInconsistencies = 0;
        qint64 resent = 0;
    };

    explicit RzUdpReader(IUdpDataReader *reader);
    virtual ~RzUdpReader();
    RzUdpReader(const RzUdpReader &) = delete;
    RzUdpReader &operator=(const RzUdpReader &) = delete;

    virtual void setReceiver(IUdpDataReader *reader);
    virtual void receiveError(int code);
    virtual void transmitError(int code);
    // One data fragment (header and payload) of `length` bytes and its origin.
    // A fragment whose header does not describe exactly these bytes is
    // dropped with receive error 2.
    virtual void receive(const char *fragment, int length, const RzHostAddress &sender);

    void resetStatistics();
    Statistics statistics() const;
    // Drops every pending message.
    void flush();
    void setTimeout(qint64 milliseconds) { m_timeout = milliseconds; }

    // For diagnostics and tests.
    int pendingCount() const;
    qint64 lastId() const { return m_lastId; }

    // Ids in serial order: true when a follows b.
    static bool follows(int a, int b);

protected:
    // The buffer in which the sender builds each outgoing datagram.
    char *datagramBuffer() { return m_datagramBuffer.get(); }

private:
    bool isDeliverable(const RzReassemblySlot *slot) const;
    RzReassemblySlot *takeSlot(quint16 messageId);
    void insertPending(RzReassemblySlot *slot, quint16 messageId);
    bool release(RzReassemblySlot *slot);
    void deliver(RzReassemblySlot *slot);
    void deliverReady();
    void sweep(qint64 now);
    void expire(RzReassemblySlot *slot);

    std::atomic<qint64> m_delivered{0};
    std::atomic<qint64> m_timeouts{0};
    std::atomic<qint64> m_fragments{0};
    std::atomic<qint64> m_receiveErrors{0};
    std::atomic<qint64> m_transmitErrors{0};
    // One-second windows of given-up messages, from the first miss on.
    void countMiss(qint64 now);
    std::atomic<qint64> m_missWindowStart{0};
    std::atomic<qint64> m_missWindowCount{0};
    std::atomic<qint64> m_missLastWindow{0};
    RzReassemblySlot *m_free = nullptr;
    RzReassemblySlot *m_pending = nullptr;
    std::unique_ptr<char[]> m_datagramBuffer;
    IUdpDataReader *m_reader = nullptr;
    qint64 m_timeout = DefaultTimeoutMs;
    qint64 m_lastDelivery = 0;
    qint64 m_lastId = -1;
};
