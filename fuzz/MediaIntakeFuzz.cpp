// Feeds received media messages (any type, any length, text commands among
// them) to the media socket's intake, without sockets.
//
// Input: records of [mode:u8][length:u16 LE][length bytes]. Bit 0 of mode
// marks the socket connected (as after a handshake) before the record is
// handed over. Lengths above the remaining input are cut to it.

#include "fuzz/FuzzInput.h"
#include "net/IRzMediaPacketReceiver.h"
#include "net/RzHostAddress.h"
#include "net/RzMediaSocket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class Receiver : public IRzMediaPacketReceiver
{
public:
    void receivePacket(const quint8 *packet, qint64 length, const RzHostAddress &) override
    {
        if (!packet || length < 6 || length > 131078)
            std::abort();
        unsigned sum = 0;
        for (qint64 i = 0; i < length; ++i)
            sum += packet[i];
        m_sum += sum;
    }
    bool acceptConnection(const RzHostAddress &) override { return true; }

private:
    unsigned m_sum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The media socket's threads outlive main's return, so whatever they
    // call stays alive to the end: never destroyed.
    static rzfuzz::NullSink &sink = *new rzfuzz::NullSink;
    static Receiver &receiver = *new Receiver;
    static RzMediaSocket *socket = new RzMediaSocket(&receiver, &sink);
    static const RzHostAddress sender(QStringLiteral("127.0.0.2"), 6000, QString());

    rzfuzz::Records records(data, size);
    uint8_t mode = 0;
    const uint8_t *bytes = nullptr;
    size_t length = 0;
    while (records.next(mode, bytes, length)) {
        socket->setConnectedForTest((mode & 1) != 0);
        socket->receiveMessage(reinterpret_cast<const char *>(bytes), int(length), sender);
    }
    socket->setConnectedForTest(false);
    return 0;
}
