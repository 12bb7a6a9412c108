/*
 * Takes a snapshot of one device in one direction from the platform host and answers rate
 * questions from what it stored. The constructor makes its queries independently, so one that
 * fails leaves its own default and the rest still run. Only the rates can be read again later,
 * through rereadRates(); lowestRate() and supportsRate() work on the ranges it last stored.
 */
#include "audio/RzAuDevice.h"

#include "platform/pal/Host.h"

#include <cstring>
#include <limits>
#include <string>

namespace {

// The text up to the first NUL, cut to fit a buffer of `bytes` bytes with its
// terminating NUL; a cut never splits a UTF-8 character.
QString nameFromUtf8(const std::string &utf8, int bytes)
{
    size_t length = ::strnlen(utf8.c_str(), utf8.size());
    const size_t limit = size_t(bytes - 1);
    if (length > limit) {
        length = limit;
        // With 64 bytes the limit is 63: when a two-byte character fills bytes 62 and 63, utf8[63]
        // is a continuation byte, so the length drops to 62 and the whole character goes.
        while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0u) == 0x80u)
            --length; // utf8[length] continues a character: cut before that character
    }
    return QString::fromUtf8(utf8.data(), int(length));
}

} // namespace

RzAuDevice::RzAuDevice(RzObject *parent, pal::Host &host, pal::DeviceId deviceId, bool isInput)
    : RzObject(parent), m_deviceId(deviceId), m_isInput(isInput)
{
    setClassName("RzAuDevice");
    const pal::Dir dir = isInput ? pal::Dir::In : pal::Dir::Out;

    std::vector<uint32_t> streams;
    if (host.streamChannels(deviceId, dir, streams) == pal::kOk) {
        // Summed in 64 bits and capped, so an oversized total cannot turn negative in the int32_t
        // count.
        uint64_t sum = 0;
        for (uint32_t channels : streams)
            sum += channels;
        const uint64_t limit = uint64_t(std::numeric_limits<int32_t>::max());
        m_channelCount = int32_t(sum > limit ? limit : sum);
    }

    rereadRates(host);

    std::string name;
    if (host.name(deviceId, dir, name) == pal::kOk)
        m_name = nameFromUtf8(name, kNameBytes);

    pal::DeviceId defaultId = pal::kNoDevice;
    if (host.defaultDevice(dir, defaultId) == pal::kOk)
        m_isDefault = defaultId == deviceId;
}

RzAuDevice::~RzAuDevice() = default;

bool RzAuDevice::rereadRates(pal::Host &host)
{
    std::vector<pal::RateRange> ranges;
    if (host.nominalRates(m_deviceId, m_isInput ? pal::Dir::In : pal::Dir::Out, ranges) != pal::kOk)
        return false;
    std::vector<std::pair<float, float>> read;
    for (const pal::RateRange &r : ranges)
        read.emplace_back(float(r.min), float(r.max));
    // The comparison is exact and in order, so the same ranges in another order count as a change.
    if (read == m_rateRanges)
        return false;
    m_rateRanges = std::move(read);
    return true;
}

float RzAuDevice::lowestRate() const
{
    return m_rateRanges.empty() ? 0.0f : m_rateRanges.front().first;
}

bool RzAuDevice::supportsRate(float rate) const
{
    for (const auto &r : m_rateRanges) {
        if (r.first <= rate && rate <= r.second)
            return true;
    }
    return false;
}
