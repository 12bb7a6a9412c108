// Drives the receive side without threads or sockets: received media
// packets, reads of the studio's audio and passes of the receive thread's
// work, in any order.
//
// Input: records of [mode:u8][length:u16 LE][length bytes]. mode & 3 picks
// the step: 0 hands the bytes over as a received packet, 1 reads one block of
// audio (1 + the first byte's worth of 16 frames, at the position of the next
// four bytes, or with bit 4 of mode at the double in the next eight), 2 runs
// the receive thread's pass, 3 ends the connection. Bit 2 of mode makes the
// transport play, bit 3 switches the buffers to synchronised (else
// free-running). Lengths above the remaining input are cut to it.
//
// A virtual audio system at 48 kHz is installed, so audio info packets can
// prime the decoder. The studio's audio read back must be finite and within
// what a decoder can give (clipping aside, a few times full scale).

#include "audio/RzAudioSys.h"
#include "fuzz/FuzzInput.h"
#include "net/IRzMediaPacketReceiver.h"
#include "net/RzHostAddress.h"
#include "net/RzSyncMediaSocket.h"
#include "platform/pal/VirtualHost.h"

#include <cstddef>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class Receiver : public IRzMediaPacketReceiver
{
public:
    void receivePacket(const quint8 *, qint64, const RzHostAddress &) override {}
};

// Plays (or stands) at the position the input sets, at 48 kHz.
class Transport : public rzfuzz::Transport
{
public:
    bool timeInfo(TransportTimeInfo &info) override
    {
        info = TransportTimeInfo();
        info.samplePosition = double(position);
        info.sampleRate = 48000.0;
        info.tempo = 120.0;
        info.flags = 0x7700 | (playing ? 0x02 : 0);
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static RzAudioSys *audio = [] {
        pal::installHost(std::make_shared<pal::VirtualHost>(pal::VirtualDeviceSpec::defaults(),
                                                            pal::VirtualHost::Clock::Manual));
        RzAudioSys *system = new RzAudioSys(nullptr, false);
        if (system->sampleRate() != 48000.0)
            system->setSampleRate(48000.0);
        return system;
    }();
    (void)audio;
    // The media socket's threads outlive main's return, so whatever they
    // call stays alive to the end: never destroyed.
    static rzfuzz::NullSink &sink = *new rzfuzz::NullSink;
    static Receiver &receiver = *new Receiver;
    static Transport &transport = *new Transport;
    static RzSyncMediaSocket *side = new RzSyncMediaSocket(&receiver, &sink, &transport, false);
    static const RzHostAddress sender(QStringLiteral("127.0.0.2"), 6000, QString());
    static std::vector<float> left(4096), right(4096);

    side->peerDisconnected();
    rzfuzz::Records records(data, size);
    uint8_t mode = 0;
    const uint8_t *bytes = nullptr;
    size_t length = 0;
    while (records.next(mode, bytes, length)) {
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
            double where = double(position);
            if ((mode & 16) && length >= 13)
                std::memcpy(&where, bytes + 5, sizeof where);
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            float *outs[2] = {left.data(), right.data()};
            qint64 channelsOut = 0;
            side->readAudio(outs, 2, where, frames, channelsOut);
            for (qint64 i = 0; i < frames; ++i) {
                for (const float v : {left[size_t(i)], right[size_t(i)]}) {
                    if (!std::isfinite(v) || std::fabs(v) > 8.0f) {
                        std::fprintf(stderr, "receive side: studio audio out of range (%g)\n", double(v));
                        std::abort();
                    }
                }
            }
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
