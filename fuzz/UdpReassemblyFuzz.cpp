// Cuts the input into datagrams and passes them, without sockets, through the
// message layer's checks to the reassembler, stepping the clock as it goes.
//
// Input: records of [step:u8][length:u16 LE][length bytes]. The step advances
// the clock by (step & 0x7F) * 16 ms; with bit 0x80 set the reader's data
// reader also selects the active peer. Lengths above the remaining input are
// cut to it.

#include "net/IBaseSocketReceiver.h"
#include "net/IUdpDataReader.h"
#include "net/RzHostAddress.h"
#include "net/RzUdpBaseSocket.h"
#include "net/RzUdpServer.h"
#include "foundation/RzReplaceableClock.h"

#include <QByteArray>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

std::atomic<qint64> g_now{1000000};
qint64 fuzzClock()
{
    return g_now.load();
}

class Reader : public IUdpDataReader
{
public:
    void receiveMessage(const char *data, int length, const RzHostAddress &) override
    {
        if (length < 0 || length > 65535)
            std::abort();
        // Touch every byte so a bad pointer or length shows.
        unsigned sum = 0;
        for (int i = 0; i < length; ++i)
            sum += static_cast<unsigned char>(data[i]);
        checksum += sum;
        if (server != nullptr && select)
            server->selectActivePeer();
    }
    RzUdpServer *server = nullptr;
    bool select = false;
    unsigned checksum = 0;
};

class Connector : public IBaseSocketReceiver
{
public:
    void receiveDatagram(const QByteArray &datagram, RzUdpBaseSocket *) override
    {
        if (datagram.size() != 192)
            std::abort();
    }
    void logMessage(const QString &) override {}
};

struct Harness
{
    Reader reader;
    Connector connector;
    RzUdpServer server{&reader, &connector};
    Harness()
    {
        RzReplaceableClock::setSource(&fuzzClock);
        reader.server = &server;
        const RzHostAddress peer(QStringLiteral("10.0.0.7"), 4000, QString());
        server.setExpectedSenders(peer.address(), RzHostAddress());
        // Broker messages count as coming from the broker's address (not bound).
        server.mainSocket()->setDestination(RzHostAddress(QStringLiteral("10.0.0.7"), 4000, QString()));
        server.mainSocket()->setSenderAddress(peer);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness *harness = new Harness;
    RzUdpServer &server = harness->server;
    server.flush();
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t step = data[at];
        size_t length = size_t(data[at + 1]) | (size_t(data[at + 2]) << 8);
        at += 3;
        if (length > size - at)
            length = size - at;
        g_now.fetch_add(qint64(step & 0x7F) * 16);
        harness->reader.select = (step & 0x80) != 0;
        const QByteArray datagram(reinterpret_cast<const char *>(data + at), int(length));
        server.receiveDatagram(datagram, server.mainSocket());
        at += length;
    }
    return 0;
}
