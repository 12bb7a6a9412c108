// Drives the receive side without threads or sockets: received media
// packets, reads of the studio's audio and passes of the receive thread's
// work, in any order.
//
// Input: records of [mode:u8][length:u16 LE][length bytes]. mode & 3 picks
// the step: 0 hands the bytes over as a received packet, 1 reads one block of
// audio (1 + the first byte's worth of 16 frames, at the position of the next
// four bytes), 2 runs the receive thread's pass, 3 ends the connection. Bit 2
// of mode makes the transport play, bit 3 switches the buffers to
// synchronised (else free-running). Lengths above the remaining input are cut
// to it.

#include "net/IRzMediaPacketReceiver.h"
#include "net/IRzMediaPacketSink.h"
#include "net/RzHostAddress.h"
#include "net/RzSyncMediaSocket.h"
#include "net/RzTransportLink.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

class NullSink : public IRzMediaPacketSink
{
public:
    qint64 send(const quint8 *, qint64 length) override { return length; }
    void setReset(bool) override {}
};

class Receiver : public IRzMediaPacketReceiver
{
public:
    void receivePacket(const quint8 *, qint64, const RzHostAddress &) override {}
};

class Transport : public RzTransportLink
{
public:
    bool exists() const override { return true; }
    bool timeInfo(TransportTimeInfo &info) override
    {
        info = TransportTimeInfo();
        info.samplePosition = double(position);
        info.sampleRate = 48000.0;
        info.tempo = 120.0;
        info.flags = 0x7700 | (playing ? 0x02 : 0);
        return true;
    }
    bool isPlaying() const override { return playing; }
    bool isSyncPending() const override { return false; }
    qint64 positionSamples() const override { return position; }
    void syncPosition(double) override {}
    void requestLocate(double) override {}
    void requestStop() override {}
    void requestRecord(bool) override {}
    void stop() override {}

    bool playing = false;
    qint64 position = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static NullSink sink;
    static Receiver receiver;
    static Transport transport;
    static RzSyncMediaSocket *side = new RzSyncMediaSocket(&receiver, &sink, &transport, false);
    static const RzHostAddress sender(QStringLiteral("127.0.0.2"), 6000, QString());
    static std::vector<float> left(4096), right(4096);

    side->peerDisconnected();
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t mode = data[at];
        size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if (length > size - at)
            length = size - at;
        const uint8_t *bytes = data + at;
        at += length;
        transport.playing = (mode & 4) != 0;
        const bool sync = (mode & 8) != 0;
        if (side->audioTimeBuffer() && side->audioTimeBuffer()->isSync() != sync)
            side->resetBuffers(sync, sync, true);
        switch (mode & 3) {
        case 0:
            side->receivePacket(bytes, qint64(length), sender);
            break;
        case 1: {
            const qint64 frames = 1 + (length > 0 ? bytes[0] : 0) * 16;
            qint64 position = 0;
            for (size_t i = 1; i < 5 && i < length; ++i)
                position |= qint64(bytes[i]) << (8 * (i - 1));
            transport.position = position;
            float *outs[2] = {left.data(), right.data()};
            qint64 channelsOut = 0;
            side->readAudio(outs, 2, double(position), frames, channelsOut);
            break;
        }
        case 2:
            side->runReceivePass();
            break;
        default:
            side->peerDisconnected();
            break;
        }
    }
    return 0;
}
