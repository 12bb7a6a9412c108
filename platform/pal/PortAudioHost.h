#pragma once

#include "platform/pal/Host.h"

#include <string>
#include <vector>

namespace pal {

class PortAudioUnit;

// The machine's sound devices through PortAudio (ALSA, and JACK when a server
// runs; a missing JACK server is never started). Streams on JACK devices are
// clients of our own (JackStream) when libjack was found at build time, so a
// server that went away and came back is reached again by a new stream.
// PortAudio itself is ended only while the JACK server it listed still runs
// and no JACK client of the process lost its server since (ending it after
// that would abort the process, or close PortAudio's own JACK client, which
// libjack deletes once another client of the process lost its server). The
// first devices are "Built-In Output" and "Built-In Input", the system's
// default output and input and the only devices flagged default; the real
// devices follow. Rates are
// probed once per device and direction and reported as single-rate ranges; a
// JACK device offers its server's rate, the one a stream last found it at;
// every device takes 32 to 4096 frames. The libraries' own messages on stderr
// are silenced unless RZ_AUDIO_VERBOSE=1.
class PortAudioHost : public Host
{
public:
    PortAudioHost();
    ~PortAudioHost() override;

    // Result of initialising PortAudio; without it there are no devices.
    Status initStatus() const { return m_initStatus; }

    const char *backendName() const override { return "portaudio"; }
    Status deviceIds(std::vector<DeviceId> &ids) override;
    Status streamChannels(DeviceId device, Dir dir, std::vector<uint32_t> &channels) override;
    Status nominalRates(DeviceId device, Dir dir, std::vector<RateRange> &ranges) override;
    Status name(DeviceId device, Dir dir, std::string &utf8) override;
    Status defaultDevice(Dir dir, DeviceId &device) override;
    Status bufferFrameRange(DeviceId device, double &minFrames, double &maxFrames) override;
    Status setNominalRate(DeviceId device, double sampleRate) override;
    Status setBufferFrames(DeviceId device, uint32_t frames) override;
    std::unique_ptr<Unit> openUnit(Status &status) override;

    static constexpr uint32_t kMinFrames = 32;
    static constexpr uint32_t kMaxFrames = 4096;

    // Channels the program uses of what a device claims: ALSA plug-ins (names
    // without a "(hw:" card address) claiming more than 8 channels count as 2.
    static uint32_t usableChannels(const std::string &name, bool isAlsa, int claimed);

private:
    friend class PortAudioUnit;
    struct Entry
    {
        std::string name;
        int paIndex = -1;
        uint32_t channels[2] = {0, 0}; // In, Out
        bool probed[2] = {false, false};
        std::vector<RateRange> rates[2];
        double defaultRate = 0;
        // The JACK client whose ports make the device; empty off JACK.
        std::string jackClient;
        double nominalRate = 0;
        uint32_t frames = 0;
    };

    Entry *entry(DeviceId id);
    void probeRates(Entry &e, Dir dir);
    // A JACK device's server was found running at another rate than listed.
    void serverRateChanged(Entry &e, double rate);

    Status m_initStatus;
    std::vector<Entry> m_entries;
    DeviceId m_defaultIn = kNoDevice;
    DeviceId m_defaultOut = kNoDevice;
};

} // namespace pal
