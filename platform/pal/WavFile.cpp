/*
 * Turns a WAVE image in memory into interleaved floats, and per-channel float arrays into a WAVE
 * file. Loading from disk reads a file whole and hands the bytes to the parser, which walks the
 * chunks up to the first data chunk and needs the format chunk before it. Saving builds the
 * 44-byte header in a string, then interleaves and writes the samples block by block. No state is
 * kept between calls; failure is a false return, and the reading side can also give a reason.
 */
#include "platform/pal/WavFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// write() hands its float array to fwrite unswapped, so on a big-endian host the samples would
// come out byte-reversed.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "WAVE samples are read and written in host order");

namespace pal {

namespace {

// Each byte is widened before its shift; p[3] << 24 in plain int would overflow from 0x80 up. The
// caller makes sure four bytes are there.
uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

bool fail(std::string *error, const std::string &why)
{
    if (error)
        *error = why;
    return false;
}

void put32(std::string &s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(char((v >> (8 * i)) & 0xff));
}
void put16(std::string &s, uint16_t v)
{
    s.push_back(char(v & 0xff));
    s.push_back(char(v >> 8));
}

} // namespace

// Leaves out untouched on a refusal, since it is filled only after the last check. An empty data
// chunk is a success with no samples, and chunks after the first data chunk are not read.
bool WavFile::parse(const uint8_t *data, size_t size, WavData &out, std::string *error)
{
    // The size field at offset 4 is not looked at; the walk goes by the real length of the image.
    if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return fail(error, "not a RIFF/WAVE file");
    size_t pos = 12;
    bool haveFormat = false;
    uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0;
    uint32_t rate = 0;
    while (pos + 8 <= size) {
        const uint8_t *chunk = data + pos;
        const uint32_t chunkSize = le32(chunk + 4);
        const size_t bodyStart = pos + 8;
        const size_t available = size - bodyStart;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (chunkSize < 16 || chunkSize > available)
                return fail(error, "bad format chunk");
            const uint8_t *f = data + bodyStart;
            tag = le16(f);
            channels = le16(f + 2);
            rate = le32(f + 4);
            blockAlign = le16(f + 12);
            bits = le16(f + 14);
            if (tag == 0xFFFE) { // extensible: the sub-format's first two bytes name the kind
                if (chunkSize < 40)
                    return fail(error, "bad extensible format chunk");
                tag = le16(f + 24);
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return fail(error, "data before format");
            const bool isFloat = tag == 3 && bits == 32;
            const bool isInt = tag == 1 && (bits == 16 || bits == 24 || bits == 32);
            if (!isFloat && !isInt)
                return fail(error, "unsupported sample format");
            if (channels == 0 || channels > kMaxChannels || rate == 0 || rate > 1000000)
                return fail(error, "bad channel count or rate");
            // Also keeps the division below from being by zero: at least one channel and 16 bits
            // make blockAlign 2 or more.
            if (blockAlign != channels * (bits / 8))
                return fail(error, "bad block alignment");
            // A data size past the end (streams written without a final size) reads what is there.
            const size_t bytes = chunkSize < available ? chunkSize : available;
            // Rounds down, so a cut last frame is dropped: 10 bytes of 16-bit stereo (blockAlign
            // 4) give 2 frames.
            const size_t frames = bytes / blockAlign;
            const uint8_t *p = data + bodyStart;
            out.channels = channels;
            out.sampleRate = rate;
            out.samples.resize(frames * channels);
            const size_t bytesPerSample = bits / 8;
            for (size_t i = 0; i < frames * channels; ++i, p += bytesPerSample) {
                float v;
                if (isFloat) {
                    uint32_t u = le32(p);
                    std::memcpy(&v, &u, 4);
                } else if (bits == 16) {
                    v = float(int16_t(le16(p))) / 32768.0f;
                } else if (bits == 24) {
                    // The three bytes go into the top of the word so that the sign lands in bit
                    // 31: 00 00 80 becomes 0x80000000, which divided by 2^31 is -1.0.
                    int32_t s = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
                    v = float(double(s) / 2147483648.0);
                } else {
                    v = float(double(int32_t(le32(p))) / 2147483648.0);
                }
                out.samples[i] = v;
            }
            return true;
        }
        // Chunks are padded to an even length; a size past the end stops the walk.
        const size_t step = size_t(chunkSize) + (chunkSize & 1u);
        if (step > available)
            break;
        pos = bodyStart + step;
    }
    return fail(error, "no data chunk");
}

bool WavFile::read(const std::string &path, WavData &out, std::string *error)
{
    // Opened without waiting: a FIFO or device would block until a writer
    // appears. Only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return fail(error, errno == ENOENT ? std::string("no such file")
                                           : std::string("cannot open: ") + std::strerror(errno));
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(error, "not a regular file");
    }
    // From here fclose closes fd too. Only when fdopen fails is fd still ours to close, and a null
    // pointer never runs the deleter.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(::fdopen(fd, "rb"), &std::fclose);
    if (!f) {
        ::close(fd);
        return fail(error, "cannot open file");
    }
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        return fail(error, "cannot seek");
    const long length = std::ftell(f.get());
    if (length < 0 || size_t(length) > kMaxFileBytes)
        return fail(error, "file too large");
    std::rewind(f.get());
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        return fail(error, "short read");
    return parse(bytes.data(), bytes.size(), out, error);
}

// Arguments are checked before the file is opened, so a refused call leaves an existing file
// alone; a failure after that can leave a partial one.
bool WavFile::write(const std::string &path, uint32_t sampleRate,
                    const std::vector<const float *> &channelData, size_t frames)
{
    const size_t channels = channelData.size();
    if (channels == 0 || channels > kMaxChannels || sampleRate == 0)
        return false;
    for (const float *c : channelData)
        if (!c && frames > 0)
            return false;
    const uint64_t dataBytes = uint64_t(frames) * channels * 4;
    // The RIFF size counts 36 header bytes besides the samples (4 for WAVE, 24 for the format
    // chunk, 8 for the data header) and has to fit 32 bits.
    if (dataBytes > 0xFFFFFFFFull - 36)
        return false;
    std::string head;
    head.append("RIFF");
    put32(head, uint32_t(36 + dataBytes));
    head.append("WAVEfmt ");
    put32(head, 16);
    put16(head, 3); // IEEE float
    put16(head, uint16_t(channels));
    put32(head, sampleRate);
    put32(head, uint32_t(sampleRate * channels * 4));
    put16(head, uint16_t(channels * 4));
    put16(head, 32);
    head.append("data");
    put32(head, uint32_t(dataBytes));

    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f || std::fwrite(head.data(), 1, head.size(), f.get()) != head.size())
        return false;
    std::vector<float> block;
    const size_t chunkFrames = 4096;
    for (size_t at = 0; at < frames; at += chunkFrames) {
        const size_t n = frames - at < chunkFrames ? frames - at : chunkFrames;
        block.resize(n * channels);
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < channels; ++c)
                block[i * channels + c] = channelData[c][at + i]; // little-endian host
        if (std::fwrite(block.data(), sizeof(float), block.size(), f.get()) != block.size())
            return false;
    }
    // The deleter drops fclose's result, so buffered data that cannot be written has to show up
    // here.
    return std::fflush(f.get()) == 0;
}

} // namespace pal
