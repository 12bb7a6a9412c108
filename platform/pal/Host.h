#pragma once

#include "platform/pal/Types.h"
#include "platform/pal/Unit.h"

#include <memory>
#include <string>
#include <vector>

namespace pal {

// The machine's audio devices and the units that stream to and from them.
// All calls run on the control (main) thread.
class Host
{
public:
    virtual ~Host() = default;

    // "portaudio" or "virtual".
    virtual const char *backendName() const = 0;

    // Every device, in the platform's order.
    virtual Status deviceIds(std::vector<DeviceId> &ids) = 0;
    // Channel count of each of the device's streams in that direction (empty: none).
    virtual Status streamChannels(DeviceId device, Dir dir, std::vector<uint32_t> &channels) = 0;
    // Nominal sample-rate ranges in that direction, in ascending order.
    virtual Status nominalRates(DeviceId device, Dir dir, std::vector<RateRange> &ranges) = 0;
    // The device's name in UTF-8, whole (callers cut it to their own limit).
    virtual Status name(DeviceId device, Dir dir, std::string &utf8) = 0;
    // The system's default device for a direction; kNoDevice when there is none.
    virtual Status defaultDevice(Dir dir, DeviceId &device) = 0;
    // Smallest and largest frames per callback the device accepts.
    virtual Status bufferFrameRange(DeviceId device, double &minFrames, double &maxFrames) = 0;
    // Checked against what the device offers and kept for the device's next stream.
    virtual Status setNominalRate(DeviceId device, double sampleRate) = 0;
    virtual Status setBufferFrames(DeviceId device, uint32_t frames) = 0;

    // A new unbound unit, or null with the reason in status.
    virtual std::unique_ptr<Unit> openUnit(Status &status) = 0;
};

// Which backend the environment asks for: RZ_AUDIO_BACKEND = "portaudio"
// (also when unset or unknown) or "virtual".
std::string backendFromEnvironment();

// A new host of the named backend ("virtual" reads RZ_VIRTUAL_DEVICES,
// RZ_VIRTUAL_INPUT and RZ_VIRTUAL_OUTPUT; anything else is PortAudio).
std::shared_ptr<Host> createHost(const std::string &backend);

// The process-wide host the audio driver uses: the installed one, or one made
// from the environment on first use. Control thread only.
std::shared_ptr<Host> sharedHost();
// Replaces the process-wide host (tests install a manual virtual host); null
// makes the next sharedHost() build one from the environment again.
void installHost(std::shared_ptr<Host> host);

} // namespace pal
