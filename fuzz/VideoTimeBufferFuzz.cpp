// Drives the video time buffer with a script: packets with any header
// (positions, flags, frame rates, length fields against the bytes present),
// reads with any transport time and window, synchronised and free-running
// resets, rate and delay changes. A picture handed out must be the payload
// of one written packet, whole: every written payload carries the pattern
// p[i] == tag + i, so a mix of blocks or bytes outside one shows.
//
// Input: records of [op:u8][arguments]. op % 5:
//   0 packet: 24 header bytes (length at 2, position at 8, flags at 12,
//     frame rate at 17), tag u8, bytes present i16
//     (added to the length field's, then clamped to 0..65535 + 24)
//   1 read: position f64, flags i32, window u32 (the audio block size)
//   2 reset: bit 0 synchronised, bit 1 keep the mode
//   3 sample rate: u32 (the stream's rate)
//   4 delay: u16 milliseconds
// Missing bytes read as 0.

#include "fuzz/FuzzInput.h"
#include "net/RzVideoTimeBuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using rzfuzz::Script;

void fail(const char *what, long long value)
{
    std::fprintf(stderr, "video time buffer: %s (%lld)\n", what, value);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static RzVideoTimeBuffer *buffer = new RzVideoTimeBuffer;
    buffer->reset(false);
    buffer->setSampleRate(48000.0);
    buffer->setDelay(0.125);

    Script script(data, size);
    while (!script.atEnd()) {
        switch (script.get<uint8_t>() % 5) {
        case 0: {
            quint8 header[RzVideoTimeBuffer::HeaderSize];
            script.take(header, sizeof header);
            const uint8_t tag = script.get<uint8_t>();
            const int16_t extra = script.get<int16_t>();
            const qint64 lengthField = qint64(header[2] | (header[3] << 8));
            const qint64 available = std::max<qint64>(
                0, std::min<qint64>(lengthField + extra, RzVideoTimeBuffer::MaxPayload + RzVideoTimeBuffer::HeaderSize));
            // The packet is exactly as long as the bytes present, so a read
            // past them shows.
            std::vector<quint8> packet(size_t(std::max<qint64>(available, 1)));
            std::memcpy(packet.data(), header, std::min(sizeof header, packet.size()));
            for (size_t i = sizeof header; i < packet.size(); ++i)
                packet[i] = quint8(tag + (i - sizeof header));
            buffer->write(available > 0 ? packet.data() : nullptr, available);
            break;
        }
        case 1: {
            TransportTimeInfo info;
            info.samplePosition = script.get<double>();
            info.flags = script.get<int32_t>();
            const qint64 window = script.get<uint32_t>();
            qint64 length = -1;
            const quint8 *picture = buffer->read(&info, window, length);
            if (!picture) {
                if (length != 0)
                    fail("no picture but a length", length);
                break;
            }
            if (length <= 0 || length > RzVideoTimeBuffer::MaxPayload)
                fail("picture length out of range", length);
            for (qint64 i = 1; i < length; ++i) {
                if (picture[i] != quint8(picture[0] + i))
                    fail("picture mixes bytes of different packets", i);
            }
            break;
        }
        case 2: {
            const uint8_t bits = script.get<uint8_t>();
            if (bits & 2)
                buffer->reset();
            else
                buffer->reset((bits & 1) != 0);
            break;
        }
        case 3:
            buffer->setSampleRate(double(script.get<uint32_t>()));
            break;
        default:
            buffer->setDelay(script.get<uint16_t>() / 1000.0);
            break;
        }
    }
    qint64 length = -1;
    buffer->read(nullptr, 0, length);
    if (length != 0)
        fail("no time information but a length", length);
    return 0;
}
