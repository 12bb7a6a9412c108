#pragma once

#include "platform/pal/Types.h"

#include <string>
#include <vector>

namespace pal {

// Description of one virtual audio device.
struct VirtualDeviceSpec
{
    std::string name;
    std::vector<uint32_t> inStreams;  // channels of each input stream
    std::vector<uint32_t> outStreams; // channels of each output stream
    std::vector<RateRange> rates;     // ascending
    // Rates the device offers but does not run at. As with a real backend,
    // a stream started at one fails to start; a device of RefuseAt::SetUp
    // fails earlier, when one is set as the device's rate.
    std::vector<RateRange> refusedRates;
    enum class RefuseAt { Start, SetUp };
    RefuseAt refuseAt = RefuseAt::Start;
    double minFrames = 14;
    double maxFrames = 4096;
    bool defaultIn = false;
    bool defaultOut = false;

    uint32_t channels(Dir dir) const;
    bool supportsRate(double rate) const;
    bool refusesRate(double rate) const;

    // "Built-In Output" (0 in / 2 out, default output) and "Built-In Input"
    // (2 in / 0 out, default input), both at 44100, 48000, 88200 and 96000 Hz
    // with 14 to 4096 frames.
    static std::vector<VirtualDeviceSpec> defaults();

    // Reads a device list in the RZ_VIRTUAL_DEVICES form, appending to `devices`:
    //   entries separated by ';', each  name:in:out[:rates[:frames[:default[:refused[:at]]]]]
    //   in, out   channels per stream joined by '+' ("2", "2+6", "0")
    //   rates     ',' separated rates or min-max ranges ("48000", "44100,88200-96000")
    //   frames    min-max ("32-1024")
    //   default   "default": the device is the default of each direction it has
    //   refused   rates as above that the device offers but does not run at
    //   at        where a refused rate fails: "start" (default; the stream does
    //             not start) or "setup" (setting the device's rate fails)
    // The entry "none" removes every device listed before it (the defaults too).
    // Malformed entries are skipped; returns how many were skipped. Each one
    // adds "\"<entry>\": <why>" to problems when given.
    static int parseList(const std::string &text, std::vector<VirtualDeviceSpec> &devices,
                         std::vector<std::string> *problems = nullptr);

    static constexpr uint32_t kMaxStreamChannels = 64;
    static constexpr size_t kMaxStreams = 8;
    static constexpr size_t kMaxNameBytes = 256;
};

} // namespace pal
