/*
 * Checks the Vorbis encoder and decoder against each other and against libvorbis itself. The
 * encoder wraps each packet in a record, a fixed head followed by the packet, and sends three
 * header records before the audio. Most tests build a stream with encodeSine, cut it with join and
 * feed it with push, then compare the decoded left channel or the records. Further tests cover
 * priming, where the decoder makes the headers itself from the settings, and whether each bitrate
 * step opens at each sample rate.
 */
#include "media/IAudioDecoderPacketReceiver.h"
#include "media/IAudioEncoderPacketReceiver.h"
#include "media/RzVorbisDecoder.h"
#include "media/RzVorbisEncoder.h"
#include "media/VorbisPacketRecord.h"

#include <gtest/gtest.h>

#include <vorbis/codec.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using Bytes = std::vector<quint8>;

struct EncodedRecord
{
    // The whole record, head included, so that join can rebuild the stream byte for byte.
    Bytes bytes;
    qint64 previousGranule;
    qint64 delta;
    int type;
    VorbisPacketRecord head;
};

struct RecordCollector : IAudioEncoderPacketReceiver
{
    std::vector<EncodedRecord> records;
    void receiveAudioPacket(const quint8 *record, qint64 length, qint64 previousGranule,
                            qint64 granuleDelta, int type, bool flag) override
    {
        EXPECT_FALSE(flag);
        // The bytes are copied because tests use the records after the encoder is gone.
        EncodedRecord r{Bytes(record, record + length), previousGranule, granuleDelta, type, {}};
        EXPECT_TRUE(r.head.read(record, length));
        // Each call must bring exactly one complete record.
        EXPECT_EQ(r.head.totalSize(), length);
        records.push_back(r);
    }
};

struct AudioCollector : IAudioDecoderPacketReceiver
{
    // Only the left channel is kept; the right one carries another tone and is not compared.
    std::vector<float> left;
    std::vector<qint64> positions;
    int errors = 0;
    void receiveAudio(float **channels, qint64 channelCount, qint64 frames, qint64 position) override
    {
        EXPECT_EQ(channelCount, 2);
        left.insert(left.end(), channels[0], channels[0] + frames);
        positions.push_back(position);
    }
    void audioError(int code) override
    {
        EXPECT_EQ(code, 1);
        ++errors;
    }
};

// Encodes `blocks` 512-frame blocks of a stereo sine at 48 kHz.
std::vector<EncodedRecord> encodeSine(int blocks, qint64 bitrate = 128000, double rate = 48000)
{
    // Declared before the encoder, so it is destroyed after it. The first three records collected
    // are the headers that open sends.
    RecordCollector out;
    RzVorbisEncoder encoder;
    EXPECT_TRUE(encoder.open(&out, 2, bitrate, true, rate));
    std::vector<float> l(512), r(512);
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < 512; ++i) {
            // Time runs on across blocks, so the sine has no jump at a block border: block 1
            // starts at 512 / 48000 s, not at 0.
            const double t = double(b * 512 + i) / rate;
            l[size_t(i)] = float(0.5 * std::sin(2 * M_PI * 440 * t));
            r[size_t(i)] = float(0.25 * std::sin(2 * M_PI * 660 * t));
        }
        const float *channels[2] = {l.data(), r.data()};
        encoder.encode(channels, 512, &out);
    }
    // Nothing ends the stream, so frames the encoder still holds back are not in the result. Tests
    // must therefore expect somewhat less audio than went in.
    return out.records;
}

Bytes join(const std::vector<EncodedRecord> &records, size_t from = 0, size_t to = SIZE_MAX)
{
    Bytes out;
    // The range leaves out `to`, and a start past the end gives an empty result. join(records, 0,
    // 3) is just the headers and join(records, 3, 4) the first audio record.
    for (size_t i = from; i < records.size() && i < to; ++i)
        out.insert(out.end(), records[i].bytes.begin(), records[i].bytes.end());
    return out;
}

void push(RzVorbisDecoder &decoder, const Bytes &bytes, AudioCollector &out, size_t piece = 0)
{
    // A piece of 0 means everything in one call. Otherwise the last piece may be shorter: 10 bytes
    // in pieces of 3 go in as 3, 3, 3 and 1.
    if (piece == 0) {
        decoder.pushPacket(bytes.data(), qint64(bytes.size()), 0, &out);
        return;
    }
    for (size_t at = 0; at < bytes.size(); at += piece)
        decoder.pushPacket(bytes.data() + at, qint64(std::min(piece, bytes.size() - at)), 0, &out);
}

} // namespace

TEST(RzVorbisEncoder, BitrateLadder)
{
    // The lowest step that is not below the request is chosen, so 48001 gives 64000. Requests
    // above the top step get 384000.
    const std::pair<qint64, qint64> rows[] = {
        {0, 48000},       {48000, 48000},   {48001, 64000},   {64000, 64000},
        {96000, 96000},   {128000, 128000}, {128001, 192000}, {256000, 256000},
        {320000, 320000}, {320001, 384000}, {1000000, 384000},
    };
    for (const auto &[requested, chosen] : rows) {
        EXPECT_EQ(RzVorbisEncoder::ladderBitrate(requested), chosen) << requested;
        RzVorbisEncoder encoder;
        RecordCollector out;
        ASSERT_TRUE(encoder.open(&out, 2, requested, true, 48000)) << requested;
        // open must settle on the same step that the static function names.
        EXPECT_EQ(encoder.bitrate(), chosen);
    }
}

TEST(RzVorbisEncoder, OpenEmitsThreeHeaderRecords)
{
    RecordCollector out;
    RzVorbisEncoder encoder;
    ASSERT_TRUE(encoder.open(&out, 2, 128000, true, 48000));
    ASSERT_EQ(out.records.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const EncodedRecord &r = out.records[size_t(i)];
        EXPECT_EQ(r.type, 2);
        EXPECT_EQ(r.delta, 0);
        EXPECT_EQ(r.previousGranule, 0);
        // Only the first header marks the beginning of the stream. The packet numbers start at 0
        // and run on into the audio.
        EXPECT_EQ(r.head.b_o_s, i == 0 ? 1 : 0);
        EXPECT_EQ(r.head.packetno, i);
        EXPECT_EQ(r.head.granulepos, 0);
        // The OR is zero only if all four bytes are.
        EXPECT_EQ(r.bytes[12] | r.bytes[13] | r.bytes[14] | r.bytes[15], 0); // reserved
    }
}

TEST(RzVorbisEncoder, AudioRecordsChainTheirGranules)
{
    const auto records = encodeSine(100);
    ASSERT_GT(records.size(), 10u);
    qint64 previous = 0;
    // Starts at 3 to pass over the headers, whose granule position is 0; that is also why the
    // chain starts from 0.
    for (size_t i = 3; i < records.size(); ++i) {
        EXPECT_EQ(records[i].type, 1);
        EXPECT_EQ(records[i].previousGranule, previous);
        // Each record tells where the one before it ended and how far it goes on, and both must
        // add up to the position in its own head.
        EXPECT_EQ(records[i].previousGranule + records[i].delta, records[i].head.granulepos);
        EXPECT_EQ(records[i].head.packetno, qint64(i));
        previous = records[i].head.granulepos;
    }
}

TEST(RzVorbisEncoder, RefusesBadSettingsAndStaysClosed)
{
    const struct { qint64 channels; double rate; } rows[] = {{0, 48000}, {70000, 48000}, {2, 0}, {2, -1}};
    for (const auto &row : rows) {
        RecordCollector out;
        RzVorbisEncoder encoder;
        EXPECT_FALSE(encoder.open(&out, row.channels, 128000, true, row.rate));
        EXPECT_FALSE(encoder.isOpen());
        const float zero[512] = {};
        const float *channels[2] = {zero, zero};
        // On a closed encoder this must produce nothing, not even headers.
        encoder.encode(channels, 512, &out);
        EXPECT_TRUE(out.records.empty());
    }
}

TEST(RzVorbisDecoder, SineRoundTripWholeAndInThreeBytePieces)
{
    const auto records = encodeSine(200);
    const Bytes stream = join(records);

    AudioCollector whole, pieces;
    RzVorbisDecoder a, b;
    a.open();
    b.open();
    push(a, stream, whole);
    // Three bytes are fewer than a record head of 32, so each head is split over several calls and
    // the decoder has to keep partial input between them.
    push(b, stream, pieces, 3);
    EXPECT_TRUE(a.isReady());
    // The level check below reads up to sample 40000, so the output has to be longer than that.
    ASSERT_GT(whole.left.size(), 48000u);
    EXPECT_EQ(whole.left, pieces.left);
    EXPECT_EQ(whole.errors + pieces.errors, 0);

    // It is the sine that went in: RMS of a 0.5 sine is 0.354.
    double sum = 0;
    // 0.5 divided by the square root of 2 is 0.354. The first 10000 samples are left out to keep
    // clear of the start of the stream.
    for (size_t i = 10000; i < 40000; ++i)
        sum += double(whole.left[i]) * whole.left[i];
    EXPECT_NEAR(std::sqrt(sum / 30000), 0.354, 0.03);
}

TEST(RzVorbisDecoder, PacketNumberGapIsReportedOnce)
{
    const auto records = encodeSine(40);
    RzVorbisDecoder decoder;
    decoder.open();
    AudioCollector out;
    push(decoder, join(records, 0, 3), out);
    ASSERT_TRUE(decoder.isReady());
    // New numbers for the first four audio records: a jump after header 2, a normal step, a repeat
    // and a skipped number. One error is expected for the whole run.
    const qint64 numbers[] = {5, 6, 6, 8};
    for (int i = 0; i < 4; ++i) {
        Bytes r = records[size_t(3 + i)].bytes;
        VorbisPacketRecord head;
        head.read(r.data(), 32);
        // Only the number in the head changes and the packet behind it stays intact, so an error
        // cannot come from damaged audio. The record is a copy, so the list keeps its own numbers.
        head.packetno = numbers[i];
        head.write(r.data());
        push(decoder, r, out);
    }
    EXPECT_EQ(out.errors, 1);
}

TEST(RzVorbisDecoder, RecordWithBadLengthDropsTheRestOfTheInput)
{
    const auto records = encodeSine(60);
    // The sound of the first eight records alone, which is all that may come out when a bad record
    // follows them.
    AudioCollector reference;
    {
        RzVorbisDecoder decoder;
        decoder.open();
        push(decoder, join(records, 0, 8), reference);
    }
    // An empty, a negative and a too large packet length.
    for (qint32 bad : {0, -1, 30001}) {
        SCOPED_TRACE(bad);
        // A head of 32 bytes with 8 more zero bytes behind it; only the length field is set below.
        Bytes badRecord(40, 0);
        VorbisPacketRecord head;
        head.bytes = bad;
        head.write(badRecord.data());
        Bytes input = join(records, 0, 8);
        input.insert(input.end(), badRecord.begin(), badRecord.end());
        const Bytes rest = join(records, 8);
        input.insert(input.end(), rest.begin(), rest.end());

        RzVorbisDecoder decoder;
        decoder.open();
        AudioCollector out;
        push(decoder, input, out);
        // Equality shows that the intact records after the bad one are dropped as well: the
        // decoder does not search for the next head within the same input.
        EXPECT_EQ(out.left, reference.left);

        // The same when the bad head arrives held over from an earlier call.
        RzVorbisDecoder held;
        held.open();
        AudioCollector heldOut;
        push(held, join(records, 0, 8), heldOut);
        // Five bytes are less than a head, so nothing can be judged yet and they must be held for
        // the next call.
        held.pushPacket(badRecord.data(), 5, 0, &heldOut);
        Bytes tail(badRecord.begin() + 5, badRecord.end());
        tail.insert(tail.end(), rest.begin(), rest.end());
        push(held, tail, heldOut);
        EXPECT_EQ(heldOut.left, reference.left);
        // The stream goes on with the next call.
        push(held, join(records, 8), heldOut);
        // More sound than before means that the decoder did not stay stuck on the bad record. The
        // new call starts at a record border, so heads line up again.
        EXPECT_GT(heldOut.left.size(), reference.left.size());
    }
}

// Also where the encoder opens in its VBR mode (32 kHz at the top step, and
// above 48 kHz).
TEST(RzVorbisDecoder, PrimedHeadersEqualARealEncodersAtEveryLadderStep)
{
    for (double rate : {32000.0, 44100.0, 48000.0, 96000.0}) {
        for (qint64 bitrate : {48000, 64000, 96000, 128000, 192000, 256000, 320000, 384000}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz " << bitrate);
            RecordCollector real;
            RzVorbisEncoder encoder;
            ASSERT_TRUE(encoder.open(&real, 2, bitrate, true, rate));
            RzVorbisDecoder decoder;
            decoder.open();
            // Builds the headers from the settings alone; no packet has been pushed.
            decoder.prime(rate, 2, bitrate, true);
            ASSERT_EQ(decoder.savedHeaderCount(), 3);
            for (int i = 0; i < 3; ++i) {
                const QByteArray saved = decoder.savedHeader(i);
                // Compared byte for byte, record heads included, so a saved copy can stand in for
                // a real header record.
                EXPECT_EQ(Bytes(saved.begin(), saved.end()), real.records[size_t(i)].bytes) << i;
            }
        }
    }
}

// One decoder primed again and again, as repeated audio infos do: whatever
// it skips rebuilding, the kept headers are always those of the latest
// settings.
TEST(RzVorbisDecoder, PrimingAgainKeepsTheHeadersOfTheLatestSettings)
{
    // Rows repeat or change settings, and the last two return to the first ones. A decoder that
    // compared with the wrong earlier settings would keep stale headers.
    const struct
    {
        double rate;
        qint64 channels;
        qint64 bitrate;
    } rows[] = {
        {48000, 2, 128000}, {48000, 2, 128000}, {48000, 2, 192000}, {44100, 2, 192000}, {44100, 1, 192000},
        {44100, 1, 150000}, // the same encoder step as 192000
        {48000, 2, 128000}, {48000, 2, 128000},
    };
    RzVorbisDecoder decoder;
    decoder.open();
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << r.channels << " channels, " << r.bitrate);
        RecordCollector real;
        // A fresh encoder for each row is the yardstick, while the decoder stays the same
        // throughout.
        RzVorbisEncoder encoder;
        ASSERT_TRUE(encoder.open(&real, r.channels, r.bitrate, true, r.rate));
        decoder.prime(r.rate, r.channels, r.bitrate, true);
        ASSERT_EQ(decoder.savedHeaderCount(), 3);
        for (int i = 0; i < 3; ++i) {
            const QByteArray saved = decoder.savedHeader(i);
            EXPECT_EQ(Bytes(saved.begin(), saved.end()), real.records[size_t(i)].bytes) << i;
        }
    }
}

// Settings the encoder cannot open at build no headers: priming says so and
// keeps none (not those of earlier settings either), and the next settings
// that open build them again.
TEST(RzVorbisDecoder, PrimingWhereTheEncoderCannotOpenBuildsAndKeepsNoHeaders)
{
    // Good and bad settings alternate. The repeated bad row must fail again, and the good row
    // after it has the same settings as the first, whose headers are gone by then and must be
    // built anew.
    const struct
    {
        double rate;
        qint64 channels;
        qint64 bitrate;
        bool builds;
    } rows[] = {
        {48000, 2, 128000, true},
        {384000, 2, 128000, false}, // a device's rate above what the encoder's set-ups cover
        {384000, 2, 128000, false}, // the same again
        {48000, 2, 128000, true},
        {48000, 0, 128000, false},
        {44100, 1, 64000, true},
    };
    RzVorbisDecoder decoder;
    decoder.open();
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << r.channels << " channels, " << r.bitrate);
        // Stops here if the encoder itself disagrees with the table, so that a wrong row is not
        // taken for a decoder error.
        ASSERT_EQ(RzVorbisEncoder::opensAt(r.channels, r.rate, r.bitrate), r.builds) << "the row's premise";
        EXPECT_EQ(decoder.prime(r.rate, r.channels, r.bitrate, true), r.builds);
        // Zero after a failure, even though an earlier row had left three headers.
        EXPECT_EQ(decoder.savedHeaderCount(), r.builds ? 3 : 0);
    }
}

TEST(RzVorbisDecoder, LostHeadersAreRecoveredFromPrimedCopies)
{
    const auto records = encodeSine(100);
    // Reference: the real headers, then audio from the second audio record.
    AudioCollector reference;
    {
        RzVorbisDecoder decoder;
        decoder.open();
        push(decoder, join(records, 0, 3), reference);
        // Record 3 is left out because the other decoder uses it up while finding out that the
        // headers are missing. Both then decode the same records.
        push(decoder, join(records, 4), reference);
    }
    RzVorbisDecoder decoder;
    decoder.open();
    // Must match the defaults of encodeSine, or the primed headers would not fit the stream.
    decoder.prime(48000, 2, 128000, true);
    AudioCollector out;
    push(decoder, join(records, 3, 4), out); // fails as a header, brings in the copies
    EXPECT_TRUE(decoder.isReady());
    // The record that triggers the recovery gives no sound itself.
    EXPECT_TRUE(out.left.empty());
    push(decoder, join(records, 4), out);
    ASSERT_FALSE(out.left.empty());
    EXPECT_EQ(out.left, reference.left);
}

TEST(RzVorbisDecoder, ResetAndReopenStartsANewStream)
{
    const auto records = encodeSine(30);
    RzVorbisDecoder decoder;
    AudioCollector out;
    push(decoder, join(records), out); // not open: nothing
    EXPECT_TRUE(out.left.empty());
    for (int round = 0; round < 3; ++round) {
        decoder.open();
        // Each round sends the whole stream again, headers first, which a decoder still in the
        // middle of the last stream could not take as a new start.
        push(decoder, join(records), out);
        EXPECT_TRUE(decoder.isReady());
        decoder.reset();
        EXPECT_FALSE(decoder.isReady());
    }
    EXPECT_FALSE(out.left.empty());
}

// What open() can do is what opensAt() says, for good and bad settings alike.
TEST(RzVorbisEncoder, OpensAtAgreesWithOpen)
{
    // Requests between steps (44999) and above the top (500003) still open, as they are moved to a
    // step. Unusable channel counts and sample rates are refused.
    const struct
    {
        qint64 channels;
        double rate;
        qint64 bitrate;
        bool opens;
    } rows[] = {
        {2, 44100, 44999, true},  {2, 48000, 500003, true}, {1, 48000, 200000, true},
        {2, 32000, 384000, true}, {2, 96000, 128000, true}, {1, 192000, 384000, true},
        {2, 48000, 99999999999999000LL, true}, // raised to the ladder's top
        {2, 48000, 0, false},     {2, 48000, -64000, false}, {0, 48000, 128000, false},
        {9, 48000, 128000, false}, {2, 0, 128000, false},    {2, 1e7, 128000, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.channels << " channels, " << r.rate << " Hz, " << r.bitrate << " bit/s");
        EXPECT_EQ(RzVorbisEncoder::opensAt(r.channels, r.rate, r.bitrate), r.opens);
        if (r.bitrate < 1)
            continue; // no rate: open() raises it to the lowest step instead
        RzVorbisEncoder encoder;
        RecordCollector headers;
        EXPECT_EQ(encoder.open(&headers, r.channels, r.bitrate, true, r.rate), r.opens);
        // A refused open must not leave some of the headers with the receiver.
        EXPECT_EQ(headers.records.size(), r.opens ? 3u : 0u);
    }
}

namespace {

// What a listener's libvorbis makes of a stream: its rate and channels, the
// frames decoded, and the tone's level and frequency in the left channel
// (from its zero crossings) over the second half.
struct Decoded
{
    long rate = 0;
    int channels = 0;
    qint64 frames = 0;
    double peak = 0;
    double hz = 0;
};

// Decodes with libvorbis directly and not with RzVorbisDecoder, so an error shared by the
// project's encoder and decoder cannot cancel out. Returns false if there is no audio record, if a
// header is refused or if the decoder cannot be set up.
bool decodeWithLibvorbis(const std::vector<EncodedRecord> &records, Decoded *out)
{
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    std::vector<float> left;
    bool ok = records.size() > 3;
    vorbis_dsp_state dsp;
    vorbis_block block;
    // Tells whether dsp and block were initialised; clearing them at the end without that would
    // work on uninitialised memory.
    bool started = false;
    for (size_t i = 0; ok && i < records.size(); ++i) {
        const EncodedRecord &r = records[i];
        ogg_packet packet{};
        // The packet starts right after the record head. libvorbis takes a non-const pointer,
        // hence the cast.
        packet.packet = const_cast<unsigned char *>(r.bytes.data() + VorbisPacketRecord::Size);
        packet.bytes = r.head.bytes;
        packet.b_o_s = r.head.b_o_s;
        packet.e_o_s = r.head.e_o_s;
        packet.granulepos = r.head.granulepos;
        packet.packetno = r.head.packetno;
        if (i < 3) {
            // The three headers must go in first and in order. Only the third completes info, so
            // the synthesis state is set up after it.
            ok = vorbis_synthesis_headerin(&info, &comment, &packet) == 0;
            if (ok && i == 2) {
                ok = vorbis_synthesis_init(&dsp, &info) == 0 && vorbis_block_init(&dsp, &block) == 0;
                started = ok;
            }
            continue;
        }
        // An audio packet that fails does not end the run; the caller sees it as missing frames.
        if (vorbis_synthesis(&block, &packet) == 0)
            vorbis_synthesis_blockin(&dsp, &block);
        float **pcm = nullptr;
        int n = 0;
        // One packet may give no frames, as the first does, since each block overlaps the next.
        // vorbis_synthesis_read has to report the frames taken, or the same ones would be returned
        // again without end.
        while ((n = vorbis_synthesis_pcmout(&dsp, &pcm)) > 0) {
            left.insert(left.end(), pcm[0], pcm[0] + n);
            vorbis_synthesis_read(&dsp, n);
        }
    }
    if (ok) {
        out->rate = info.rate;
        out->channels = info.channels;
        out->frames = qint64(left.size());
        int crossings = 0;
        // Measures only the second half, away from the start of the tone.
        const size_t from = left.size() / 2;
        for (size_t i = from; i < left.size(); ++i) {
            out->peak = std::max(out->peak, double(std::fabs(left[i])));
            // Counts upward crossings only, so one per period. The first sample of the window is
            // not compared, as its neighbour lies outside.
            if (i > from && left[i - 1] < 0 && left[i] >= 0)
                ++crossings;
        }
        // Periods divided by the length of the window in seconds: 220 crossings in 24000 frames at
        // 48000 Hz give 440 Hz.
        if (info.rate > 0 && left.size() > from)
            out->hz = crossings * double(info.rate) / double(left.size() - from);
    }
    if (started) {
        // Cleared in the reverse order of setting up; info comes last because the synthesis state
        // refers to it.
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return ok;
}

} // namespace

// Every ladder step opens at every rate a device or a studio may run at, and
// what goes out decodes with a listener's libvorbis to the stream sent, at
// about the bitrate chosen: above 48 kHz and at the top steps of the low
// rates libvorbis has no managed set-up, and the encoder holds its VBR mode
// to the step.
TEST(RzVorbisEncoder, EveryLadderStepOpensAtEveryRateAndDecodesBack)
{
    const qint64 ladder[] = {48000, 64000, 96000, 128000, 192000, 256000, 320000, 384000};
    for (double rate : {8000.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0}) {
        for (qint64 bitrate : ladder) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << bitrate << " bit/s");
            EXPECT_TRUE(RzVorbisEncoder::opensAt(2, rate, bitrate));
            // A second and a quarter of a 440 Hz tone at 0.5 (660 Hz at 0.25
            // right).
            const int blocks = int(1.25 * rate / 512.0);
            // The block count is rounded down: at 8000 Hz, 1.25 * 8000 / 512 gives 19 blocks, or
            // 1.216 s.
            const std::vector<EncodedRecord> records = encodeSine(blocks, bitrate, rate);
            ASSERT_GT(records.size(), 3u);
            // Only the packets count towards the bitrate, not the record heads or the three
            // headers.
            qint64 audioBytes = 0;
            for (size_t i = 3; i < records.size(); ++i)
                audioBytes += records[i].head.bytes;
            // The granule position of the last record is the number of frames sent so far, so this
            // is the time the counted bytes really cover.
            const double sentSeconds = double(records.back().head.granulepos) / rate;
            ASSERT_GT(sentSeconds, 0.9);
            const double kbits = double(audioBytes) * 8.0 / sentSeconds / 1000.0;
            // For 128000 bit/s the result must lie between 96 and 153.6 kbit/s.
            EXPECT_GE(kbits, 0.75 * double(bitrate) / 1000.0);
            EXPECT_LE(kbits, 1.2 * double(bitrate) / 1000.0);

            Decoded decoded;
            ASSERT_TRUE(decodeWithLibvorbis(records, &decoded));
            EXPECT_EQ(decoded.rate, long(rate));
            EXPECT_EQ(decoded.channels, 2);
            EXPECT_GE(double(decoded.frames), 0.9 * sentSeconds * rate);
            EXPECT_NEAR(decoded.peak, 0.5, 0.1);
            // The window lasts about 0.6 s, so one crossing more or less shifts the result by
            // under 2 Hz, well within the tolerance.
            EXPECT_NEAR(decoded.hz, 440.0, 5.0);
        }
    }
}
