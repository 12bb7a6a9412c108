#pragma once

#include <QtGlobal>

// A follower of the transport: told of every change, and asked before the
// transport starts or records. The transport calls followers on the main
// thread, in the order they were added.
class IRzTransportTask
{
public:
    virtual ~IRzTransportTask() = default;
    virtual void transportStarted() {}
    virtual void transportStopped() {}
    virtual void recordingChanged(bool on) { Q_UNUSED(on); }
    virtual void positionChanged(double seconds) { Q_UNUSED(seconds); }
    virtual void tempoChanged(double beatsPerMinute) { Q_UNUSED(beatsPerMinute); }
    virtual void cycleChanged(bool on, double startSeconds, double endSeconds)
    {
        Q_UNUSED(on);
        Q_UNUSED(startSeconds);
        Q_UNUSED(endSeconds);
    }
    virtual void timeSignatureChanged(qint64 numerator, qint64 denominator)
    {
        Q_UNUSED(numerator);
        Q_UNUSED(denominator);
    }
    virtual bool canStart() { return true; }
    virtual bool canRecord() { return true; }
};
