/*
 * Forwards each call to the transport that RzTransport::instance() returns at that moment, keeping
 * no pointer between calls. Without a transport, the queries answer false or 0 and the requests do
 * nothing, so callers need no check of their own.
 */
#include "net/RzTransportLink.h"

#include "audio/RzTransport.h"

bool RzTransportLink::exists() const
{
    return RzTransport::instance() != nullptr;
}

bool RzTransportLink::timeInfo(TransportTimeInfo &info)
{
    RzTransport *transport = RzTransport::instance();
    // On false, info is left as the caller passed it.
    if (!transport)
        return false;
    info = transport->timeInfo();
    return true;
}

bool RzTransportLink::isPlaying() const
{
    RzTransport *transport = RzTransport::instance();
    return transport && transport->isPlaying();
}

bool RzTransportLink::isSyncPending() const
{
    RzTransport *transport = RzTransport::instance();
    return transport && transport->isSyncPending();
}

qint64 RzTransportLink::positionSamples() const
{
    RzTransport *transport = RzTransport::instance();
    // A 0 may also mean that there is no transport; exists() tells the two apart.
    return transport ? transport->positionSamples() : 0;
}

void RzTransportLink::syncPosition(double seconds)
{
    if (RzTransport *transport = RzTransport::instance())
        transport->syncPosition(seconds);
}

void RzTransportLink::requestLocate(double seconds)
{
    if (RzTransport *transport = RzTransport::instance())
        transport->requestLocate(seconds);
}

void RzTransportLink::requestStop()
{
    if (RzTransport *transport = RzTransport::instance())
        transport->requestStop();
}

void RzTransportLink::requestRecord(bool on)
{
    if (RzTransport *transport = RzTransport::instance())
        transport->requestRecord(on);
}

void RzTransportLink::stop()
{
    if (RzTransport *transport = RzTransport::instance())
        transport->stop();
}

RzTransportLink *RzTransportLink::standard()
{
    // Built on the first call and shared by all callers, who must not delete it.
    static RzTransportLink link;
    return &link;
}
