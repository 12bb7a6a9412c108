// Feeds any bytes to the reading of the studio's value records and option
// lists: the whole input is one received packet.

#include "app/BivaneStudioRecords.h"
#include "net/MediaPackets.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Exactly the received bytes on the heap, so a read beyond them is caught.
    std::vector<quint8> packet(data, data + size);
    const quint8 *bytes = packet.empty() ? nullptr : packet.data();
    quint32 id = 0;
    double value = 0;
    const auto result = BivaneStudioRecords::readValue(bytes, qint64(size), &id, &value);
    if (result == BivaneStudioRecords::ReadResult::Read && size < 72)
        std::abort();
    StringListPacket list;
    if (list.read(bytes, qint64(size)) && list.header.length > size)
        std::abort();
    return 0;
}
