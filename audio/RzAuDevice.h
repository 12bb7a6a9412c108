#pragma once

#include "foundation/RzObject.h"
#include "platform/pal/Types.h"

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace pal {
class Host;
}

// One audio device seen in one direction: its platform id, name, channel
// count in that direction, nominal sample-rate ranges and whether it is the
// system's default device for that direction. Everything is read once, at
// construction; a failed read leaves its property empty, 0 or false.
class RzAuDevice : public RzObject
{
public:
    // Longest name kept, in bytes of UTF-8, terminating NUL included.
    static constexpr int kNameBytes = 64;

    RzAuDevice(RzObject *parent, pal::Host &host, pal::DeviceId deviceId, bool isInput);
    ~RzAuDevice() override;

    pal::DeviceId deviceId() const { return m_deviceId; }
    int32_t channelCount() const { return m_channelCount; }
    bool isInput() const { return m_isInput; }
    bool isDefault() const { return m_isDefault; }
    QString name() const { return m_name; }
    // (minimum, maximum) in Hz, in the platform's order.
    const std::vector<std::pair<float, float>> &rateRanges() const { return m_rateRanges; }

    // Reads the device's rates again (a sound server started again may run
    // at another rate); the ones known stay when the platform cannot tell.
    // Answers whether they changed.
    bool rereadRates(pal::Host &host);

    // The minimum of the first rate range, 0 when there is none.
    float lowestRate() const;
    // True when some range holds the rate (bounds included).
    bool supportsRate(float rate) const;

private:
    std::vector<std::pair<float, float>> m_rateRanges;
    QString m_name;
    pal::DeviceId m_deviceId;
    int32_t m_channelCount = 0;
    bool m_isInput;
    bool m_isDefault = false;
};
