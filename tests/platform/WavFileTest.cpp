/*
 * Builds WAV images byte by byte in memory and checks which ones WavFile::parse decodes and which
 * it refuses, then sends float samples through a file on disk with WavFile::write and
 * WavFile::read. A Header describes the format, and image turns it and the sample bytes into a
 * complete file using the small append helpers. Malformed cases come from changing one Header
 * field, cutting or patching a good image, or assembling chunks by hand. Samples are compared for
 * exact equality, so the decoding table uses only values that a float holds exactly.
 */
#include "platform/pal/WavFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

using pal::WavData;
using pal::WavFile;

namespace {

// Low byte first, as RIFF needs on any host: 44100 (0xAC44) is appended as 44 AC 00 00.
void put32(std::vector<uint8_t> &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t> &b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Copies exactly four characters without the terminator, so shorter names need padding, as in "fmt
// ".
void tag(std::vector<uint8_t> &b, const char *t)
{
    b.insert(b.end(), t, t + 4);
}

// The defaults describe valid mono 16-bit PCM, so a test sets only the fields it is about.
struct Header
{
    uint16_t format = 1;
    uint16_t channels = 1;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    int blockAlign = -1; // computed when negative
    bool extensible = false;
};

// A file image: RIFF header, optional extra chunk, fmt, data.
std::vector<uint8_t> image(const Header &h, const std::vector<uint8_t> &data, int dataSize = -1,
                           bool oddChunkFirst = false)
{
    std::vector<uint8_t> b;
    tag(b, "RIFF");
    // The RIFF size stays 0 in every image, so the accepted cases also show that parse does not
    // depend on it.
    put32(b, 0);
    tag(b, "WAVE");
    if (oddChunkFirst) {
        tag(b, "LIST");
        put32(b, 3);
        b.insert(b.end(), {1, 2, 3, 0}); // odd size plus its pad byte
    }
    tag(b, "fmt ");
    // The extensible form adds 2 + 2 + 4 + 2 + 14 = 24 bytes to the basic 16.
    put32(b, h.extensible ? 40 : 16);
    put16(b, h.extensible ? 0xFFFE : h.format);
    put16(b, h.channels);
    put32(b, h.rate);
    // Stereo 32-bit gives 2 * 32 / 8 = 8 bytes per frame; an explicit value, even 0, is written as
    // it stands.
    const uint16_t align = uint16_t(h.blockAlign >= 0 ? h.blockAlign : h.channels * h.bits / 8);
    put32(b, h.rate * align);
    put16(b, align);
    put16(b, h.bits);
    if (h.extensible) {
        // Counts the extension bytes after this field: 2 + 4 + 2 + 14.
        put16(b, 22);
        put16(b, h.bits);
        put32(b, 0);
        put16(b, h.format); // sub-format GUID starts with the format tag
        b.insert(b.end(), 14, 0);
    }
    tag(b, "data");
    // An explicit dataSize lets the declared length disagree with the bytes that follow.
    put32(b, uint32_t(dataSize >= 0 ? dataSize : int(data.size())));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

std::vector<uint8_t> floatBytes(const std::vector<float> &v)
{
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

} // namespace

TEST(WavFile, ReadsSupportedSampleFormats)
{
    struct Case
    {
        const char *what;
        Header header;
        std::vector<uint8_t> data;
        std::vector<float> expect;
    };
    Header pcm16;
    Header pcm24;
    pcm24.bits = 24;
    Header pcm32;
    pcm32.bits = 32;
    Header flt;
    flt.format = 3;
    flt.bits = 32;
    flt.channels = 2;
    Header ext = flt;
    ext.extensible = true;
    // Integer samples scale by half their range: 0x4000 is 16384 / 32768 = 0.5, 0x8000 is -1, and
    // the 24-bit 0xC00000 is -4194304 / 8388608 = -0.5.
    const Case cases[] = {
        {"pcm16", pcm16, {0x00, 0x40, 0x00, 0x80}, {0.5f, -1.0f}},
        {"pcm24", pcm24, {0x00, 0x00, 0xC0}, {-0.5f}},
        {"pcm32", pcm32, {0x00, 0x00, 0x00, 0x40}, {0.5f}},
        {"float", flt, floatBytes({0.25f, -0.75f}), {0.25f, -0.75f}},
        {"extensible float", ext, floatBytes({0.125f, 1.0f}), {0.125f, 1.0f}},
    };
    for (const Case &c : cases) {
        WavData out;
        const std::vector<uint8_t> b = image(c.header, c.data);
        ASSERT_TRUE(WavFile::parse(b.data(), b.size(), out)) << c.what;
        EXPECT_EQ(out.channels, c.header.channels) << c.what;
        EXPECT_EQ(out.sampleRate, c.header.rate) << c.what;
        EXPECT_EQ(out.samples, c.expect) << c.what;
    }
}

TEST(WavFile, RejectsMalformedInputWithoutReadingPastTheEnd)
{
    Header ok;
    const std::vector<uint8_t> two = {1, 0, 2, 0};
    Header noChannels;
    noChannels.channels = 0;
    Header badAlign;
    badAlign.blockAlign = 7;
    Header eightBit;
    eightBit.bits = 8;
    Header tooManyChannels;
    // The computed align, 130, agrees with this count, so a mismatch there cannot be the reason
    // for refusal.
    tooManyChannels.channels = 65;

    std::vector<uint8_t> good = image(ok, two);
    std::vector<uint8_t> fmtBeyondEnd = good;
    // Offset 16 follows "RIFF", its size, "WAVE" and "fmt "; the low byte turns 16 into 255 in a
    // 48-byte image.
    fmtBeyondEnd[16] = 0xFF; // fmt chunk size far past the end
    std::vector<uint8_t> dataBeforeFormat;
    tag(dataBeforeFormat, "RIFF");
    put32(dataBeforeFormat, 0);
    tag(dataBeforeFormat, "WAVE");
    tag(dataBeforeFormat, "data");
    put32(dataBeforeFormat, 2);
    dataBeforeFormat.insert(dataBeforeFormat.end(), {0, 0});

    // Ten bytes end inside the "WAVE" tag; 36 end right after the fmt chunk.
    const struct
    {
        const char *what;
        std::vector<uint8_t> bytes;
    } bad[] = {
        {"empty", {}},
        {"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 10)},
        {"no data chunk", std::vector<uint8_t>(good.begin(), good.begin() + 36)},
        {"fmt size beyond end", fmtBeyondEnd},
        {"data before fmt", dataBeforeFormat},
        {"zero channels", image(noChannels, two)},
        {"too many channels", image(tooManyChannels, two)},
        {"bad block align", image(badAlign, two)},
        {"8-bit", image(eightBit, two)},
    };
    for (const auto &c : bad) {
        WavData out;
        EXPECT_FALSE(WavFile::parse(c.bytes.data(), c.bytes.size(), out)) << c.what;
    }

    // A data size past the end (an unfinished recording) reads the whole frames present.
    WavData out;
    // Five bytes at two per frame make two whole frames, and the last byte is dropped. The LIST
    // chunk in front also requires its pad byte to be skipped, or "fmt " would be missed.
    const std::vector<uint8_t> longSize = image(ok, {1, 0, 2, 0, 3}, 1000, true);
    ASSERT_TRUE(WavFile::parse(longSize.data(), longSize.size(), out));
    EXPECT_EQ(out.frames(), 2u);
}

TEST(WavFile, WrittenFloatFileReadsBackExactly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("out.wav").toStdString();
    // 1e-7f is far below one 16-bit step, so it survives only if samples are stored as floats.
    const std::vector<float> left = {0.0f, 0.5f, -1.0f, 1e-7f, 0.25f};
    const std::vector<float> right = {1.0f, -0.5f, 0.125f, 0.0f, -0.25f};
    ASSERT_TRUE(WavFile::write(path, 48000, {left.data(), right.data()}, left.size()));
    WavData back;
    ASSERT_TRUE(WavFile::read(path, back));
    EXPECT_EQ(back.channels, 2u);
    EXPECT_EQ(back.sampleRate, 48000u);
    ASSERT_EQ(back.frames(), left.size());
    // Channels are written from separate arrays but read back interleaved, left first.
    for (size_t i = 0; i < left.size(); ++i) {
        EXPECT_EQ(back.samples[2 * i], left[i]);
        EXPECT_EQ(back.samples[2 * i + 1], right[i]);
    }
    EXPECT_FALSE(WavFile::write(path, 48000, {}, 0));
    EXPECT_FALSE(WavFile::read(dir.filePath("missing.wav").toStdString(), back));
}
