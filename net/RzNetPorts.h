#pragma once

// Local port rules of the UDP sockets. Every socket binds the local port equal
// to the port of its destination. For loopback tests only, the environment
// variable RZ_NET_LOCAL_PORT_SHIFT (an integer, default 0; anything else counts
// as 0) moves every local port by that amount, so that test peers can take the
// real ports on the same host. The wire is unchanged.

#include <QtGlobal>

namespace rznet {

// The shift from the environment, read anew at every call.
int localPortShift();

// The local port to bind for a destination port: the port plus the shift.
// False when the result is outside 1..65535.
bool localPortFor(quint16 destinationPort, quint16 *localPort);

} // namespace rznet
