#pragma once

// A relay on loopback that spoils the path between the program and a peer the
// way a poor network does: datagrams lost, delayed (which reorders them) and
// now and then two swapped, each way on its own, decided by a seeded random
// generator so that a run can be repeated. It knows nothing of what it
// carries.
//
// The program sends to listenAddress:listenPort; the relay forwards from a
// socket of its own (an ephemeral port on the target's address) to the
// target, and the target's answers back to whoever last sent to the listen
// port.
//
// Delays are measured on the clock it is given (by default real time); on a
// test's replaceable clock, a datagram held back leaves only once that clock
// reaches its time, however slowly the machine runs.

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace fake {

struct Impairment
{
    double lossPercent = 0.0;  // share of datagrams dropped
    int maxDelayMs = 0;        // each datagram held 0..maxDelayMs
    double swapPercent = 0.0;  // share of datagrams sent after the next one
};

class ImpairmentRelay
{
public:
    enum Direction { ToTarget = 0, ToProgram = 1 };
    struct Counts
    {
        qint64 received = 0;
        qint64 forwarded = 0;
        qint64 lost = 0;
        qint64 swapped = 0;
        qint64 delayed = 0; // taken, not yet sent on: waiting out a delay or held for a swap
    };

    using Clock = std::function<qint64()>;

    ImpairmentRelay(quint32 seed, const QString &listenAddress, quint16 listenPort, const QString &targetAddress,
                    quint16 targetPort, Clock clock = nullptr);
    ~ImpairmentRelay();
    ImpairmentRelay(const ImpairmentRelay &) = delete;
    ImpairmentRelay &operator=(const ImpairmentRelay &) = delete;

    bool isBound() const;
    // The port the target sees the relay's datagrams come from.
    quint16 targetSidePort() const;
    void setImpairment(const Impairment &both);
    void setImpairment(Direction direction, const Impairment &impairment);
    // Silent: everything is swallowed, both ways (a path that broke).
    void setSilent(bool silent);
    Counts counts(Direction direction) const;
    // Whether the relay holds nothing that is due by its clock: every
    // datagram it has read and not lost is forwarded or still held back for
    // a later time (or, for a swap, for its partner), and none is being
    // handled right now. Datagrams not yet read from its sockets are not
    // seen here.
    bool settled() const;
    // The relay's clock (milliseconds) when the last datagram was forwarded
    // either way; 0 before the first.
    qint64 lastForwardMs() const;
    static qint64 steadyMs();

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace fake
