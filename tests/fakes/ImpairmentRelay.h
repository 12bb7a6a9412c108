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

#include <QString>

#include <atomic>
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

    ImpairmentRelay(quint32 seed, const QString &listenAddress, quint16 listenPort, const QString &targetAddress,
                    quint16 targetPort);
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
    // Real-time milliseconds (steady clock) when the last datagram was
    // forwarded either way; 0 before the first.
    qint64 lastForwardMs() const;
    static qint64 steadyMs();

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace fake
