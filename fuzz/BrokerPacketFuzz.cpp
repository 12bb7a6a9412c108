// Reads arbitrary bytes as a broker reply: the checks and the field reads
// must stay inside the datagram, whatever its length or contents.
#include "net/BrokerPacket.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    BrokerReply reply;
    const qint64 length = qint64(size);
    if (BrokerPacket::parse(reinterpret_cast<const char *>(data), length, &reply) == BrokerPacket::Valid) {
        if (reply.text1.size() > BrokerPacket::TextSize || reply.text2.size() > BrokerPacket::TextSize)
            __builtin_trap();
        (void)BrokerPacket::typeName(reply.type);
        (void)QString::fromUtf8(reply.text1);
    }
    return 0;
}
