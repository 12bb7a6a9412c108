/*
 * Turns a destination port into the local port to bind; the sum is an int, so 65000 shifted by
 * 1000 is refused as 66000 instead of wrapping.
 */
#include "net/RzNetPorts.h"

#include <QByteArray>

namespace rznet {

int localPortShift()
{
    const QByteArray text = qgetenv("RZ_NET_LOCAL_PORT_SHIFT").trimmed();
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const int shift = text.toInt(&ok, 10);
    return ok ? shift : 0;
}

bool localPortFor(quint16 destinationPort, quint16 *localPort)
{
    const int port = int(destinationPort) + localPortShift();
    if (port < 1 || port > 65535)
        return false;
    if (localPort != nullptr)
        *localPort = quint16(port);
    return true;
}

} // namespace rznet
