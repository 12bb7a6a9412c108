#pragma once

#include "audio/TransportTimeInfo.h"

#include <QtGlobal>

// What the receive side and its time buffers ask of the transport: its time
// record and state, and the requests that its timer carries out. The
// standard link talks to RzTransport::instance() (nothing when there is
// none); tests give a link of their own.
class RzTransportLink
{
public:
    virtual ~RzTransportLink() = default;

    virtual bool exists() const;                        // audio thread
    // Fills the record; false without a transport.
    virtual bool timeInfo(TransportTimeInfo &info);     // audio thread
    virtual bool isPlaying() const;                     // audio thread
    virtual bool isSyncPending() const;                 // audio thread
    virtual qint64 positionSamples() const;             // audio thread
    virtual void syncPosition(double seconds);          // audio thread
    virtual void requestLocate(double seconds);         // audio thread
    virtual void requestStop();                         // audio thread
    virtual void requestRecord(bool on);                // audio thread
    // Stops at once on the main thread; from another thread posts a stop.
    virtual void stop();

    // The link to the program's transport.
    static RzTransportLink *standard();
};
