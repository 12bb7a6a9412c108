#pragma once

#include <cstdint>

// Platform audio layer: the small set of audio-device operations the audio
// driver needs, with one implementation on PortAudio (ALSA, JACK) and one
// virtual device for tests and machines without sound hardware.
namespace pal {

enum class Dir { In, Out };

// Device ids are small positive numbers; 0 names no device.
using DeviceId = uint32_t;
constexpr DeviceId kNoDevice = 0;

// Results: 0 is success, negative values are failures. PortAudio error codes
// pass through unchanged (they are negative and fit in 16 bits).
using Status = int32_t;
enum : Status {
    kOk = 0,
    kErrNoUnit = -1,        // no unit could be opened (no backend)
    kErrBadDevice = -2,     // unknown device, or no channels in that direction
    kErrBadArgument = -3,   // a value outside what the device offers
    kErrBadState = -4,      // operation in the wrong state (e.g. start before bind)
    kErrNotInCallback = -5, // renderInput outside the unit's capture callback
    kErrInjected = -6,      // default status of an injected failure (virtual host)
    kErrBackend = -7,       // the backend failed to initialise
};

// Inclusive range of nominal sample rates in Hz; a single rate has min == max.
struct RateRange
{
    double min = 0.0;
    double max = 0.0;
};

// Called once per input period of a capture unit. Inside, the callee fetches the
// captured samples with Unit::renderInput(frames, ...).
using CaptureProc = Status (*)(void *context, uint32_t frames); // audio thread

// Called once per output period of a render unit: fill `channels` arrays of
// `frames` floats each (non-interleaved). The arrays hold zeros on entry only
// on the virtual host; PortAudio hands over whatever its buffer holds.
using RenderProc = Status (*)(void *context, uint32_t frames, float *const *out,
                              uint32_t channels); // audio thread

} // namespace pal
