#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pal {

// Sound read from or written to a RIFF/WAVE file, samples interleaved.
struct WavData
{
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    std::vector<float> samples; // frames * channels
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// WAVE reading and writing for the virtual device's test signals and output
// sink. Reads 16/24/32-bit integer PCM and 32-bit float (plain or extensible
// headers); writes 32-bit float so that output compares sample-exact.
class WavFile
{
public:
    // Parses a whole file image; false on any malformed or unsupported header or
    // chunk size, with the reason in *error when given.
    static bool parse(const uint8_t *data, size_t size, WavData &out, std::string *error = nullptr);
    static bool read(const std::string &path, WavData &out, std::string *error = nullptr);
    // channelData: one array per channel, all of `frames` samples.
    static bool write(const std::string &path, uint32_t sampleRate,
                      const std::vector<const float *> &channelData, size_t frames);

    static constexpr uint32_t kMaxChannels = 64;
    static constexpr size_t kMaxFileBytes = size_t(1) << 30;
};

} // namespace pal
