#include "tests/audio/AllocationCounter.h"
#include "tests/net/MediaTestSupport.h"
#include "FakeMedia.h"

#include "audio/RzAudioSys.h"
#include "tests/common/EndAudioSystem.h"
#include "tests/common/ScopedState.h"
#include "audio/RzTransport.h"
#include "foundation/RzLogger.h"
#include "media/IAudioEncoderPacketReceiver.h"
#include "media/RzAudioStreamEncoder.h"
#include "net/RzAudioTransmit.h"
#include "net/RzMediaSocket.h"
#include "platform/pal/Host.h"
#include "platform/pal/VirtualHost.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

using namespace mediatest;

namespace {

// Emits three header packets on open and one audio packet per block, whose
// previous granule is the running count of the block `lag` blocks back, as
// an encoder that holds audio back would.
class ScriptedEncoder : public RzAudioStreamEncoder
{
public:
    explicit ScriptedEncoder(int lag = 0) : m_lag(lag) {}
    bool open(IAudioEncoderPacketReceiver *receiver, qint64, qint64, bool, double) override
    {
        const quint8 record[4] = {1, 2, 3, 4};
        for (int i = 0; i < 3; ++i)
            receiver->receiveAudioPacket(record, sizeof record, 0, 0, IAudioEncoderPacketReceiver::HeaderPacket, false);
        return openResult;
    }
    void encode(const float *const *channels, qint64 frames, IAudioEncoderPacketReceiver *receiver) override
    {
        lastLeft = channels[0][frames - 1];
        lastRight = channels[1][frames - 1];
        lastFrames = frames;
        m_starts.push_back(m_total);
        m_total += frames;
        if (m_starts.size() > size_t(m_lag)) {
            const qint64 start = m_starts[m_starts.size() - 1 - size_t(m_lag)];
            const quint8 record[8] = {9, 9, 9, 9, 9, 9, 9, 9};
            receiver->receiveAudioPacket(record, sizeof record, start, frames, IAudioEncoderPacketReceiver::AudioPacket, false);
        }
        encoded.fetch_add(1);
    }
    bool openResult = true;
    std::atomic<int> encoded{0};
    std::atomic<float> lastLeft{0};
    std::atomic<float> lastRight{0};
    std::atomic<qint64> lastFrames{0};

private:
    int m_lag;
    std::vector<qint64> m_starts;
    qint64 m_total = 0;
};

struct SenderFixture : ::testing::Test
{
    void SetUp() override
    {
        socket = std::make_unique<RzMediaSocket>(&receiver, &sink);
        socket->setConnectedForTest(true);
        tx = socket->audioTransmit();
        tx->setStartPause(0);
        tx->setFormat(512, 48000.0);
    }
    void useEncoder(int lag = 0, bool openResult = true)
    {
        tx->setEncoderFactory([this, lag, openResult]() {
            auto e = std::make_unique<ScriptedEncoder>(lag);
            e->openResult = openResult;
            encoder = e.get();
            return std::unique_ptr<RzAudioStreamEncoder>(std::move(e));
        });
    }
    std::vector<Bytes> audioPackets()
    {
        std::vector<Bytes> out;
        for (auto &s : sink.sent())
            if (s.bytes[1] == 1 && u16(s.bytes, 28) == 0)
                out.push_back(s.bytes);
        return out;
    }
    bool write(qint64 frames, qint64 position, int playing, float value = 0.25f)
    {
        std::vector<float> left(size_t(frames), value), right(size_t(frames), -value);
        const float *ch[2] = {left.data(), right.data()};
        return socket->writeAudio(ch, 2, frames, position, playing);
    }

    // A tone in 512-frame blocks, one after another from position 0.
    void writeTone(int blocks)
    {
        std::vector<float> left(512), right(512);
        for (int block = 0; block < blocks; ++block) {
            for (int f = 0; f < 512; ++f)
                left[size_t(f)] = right[size_t(f)] = 0.25f * float(std::sin(0.06 * double(block * 512 + f)));
            const float *ch[2] = {left.data(), right.data()};
            socket->writeAudio(ch, 2, 512, block * 512, 0);
        }
    }

    RecordingSink sink;
    RecordingReceiver receiver;
    std::unique_ptr<RzMediaSocket> socket;
    RzAudioTransmit *tx = nullptr;
    ScriptedEncoder *encoder = nullptr;
};

} // namespace

TEST_F(SenderFixture, QueueHoldsAboutThreeSecondsAndNeverFewerThanEightBlocks)
{
    const struct { qint64 frames; double rate; qint64 count; } rows[] = {
        {512, 48000.0, 281}, {4096, 44100.0, 32}, {48000, 96000.0, 8}, {100, 0.0, 1440}};
    for (const auto &row : rows) {
        tx->setFormat(row.frames, row.rate);
        EXPECT_EQ(tx->queueCount(), row.count) << row.frames << " frames at " << row.rate;
        EXPECT_EQ(tx->framesPerBlock(), row.frames);
    }
    EXPECT_EQ(tx->sampleRate(), 48000.0) << "a rate not above 0 becomes 48000";
}

TEST_F(SenderFixture, EnablingSendsInfoThenThreeHeadersThenAudio)
{
    useEncoder();
    tx->setEnabled(true);
    ASSERT_TRUE(tx->isEnabled());
    ASSERT_TRUE(write(512, 1000, 0));
    ASSERT_TRUE(sink.waitUntil([](const auto &s) { return s.size() >= 5; }));
    const auto sent = sink.sent();
    EXPECT_EQ(sent[0].bytes[1], 8);
    EXPECT_EQ(u16(sent[0].bytes, 2), 32);
    EXPECT_EQ(u32(sent[0].bytes, 16), 128000u);
    EXPECT_EQ(u16(sent[0].bytes, 20), 2);
    EXPECT_EQ(u16(sent[0].bytes, 22), 5);
    EXPECT_EQ(u16(sent[0].bytes, 24), 1);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(sent[size_t(i)].bytes[1], 1);
        EXPECT_EQ(u16(sent[size_t(i)].bytes, 28), i);
    }
    EXPECT_EQ(sent[4].bytes[1], 1);
    EXPECT_EQ(u16(sent[4].bytes, 28), 0);
    EXPECT_EQ(u16(sent[4].bytes, 2), 32 + 8);
    EXPECT_EQ(u16(sent[4].bytes, 24), 5);
    EXPECT_EQ(u16(sent[4].bytes, 26), 2);
}

TEST_F(SenderFixture, OversizedBlockIsDroppedReportedAndTheQueueRebuiltByTheTimer)
{
    useEncoder();
    tx->setEnabled(true);
    EXPECT_FALSE(write(1024, 0, 0));
    EXPECT_EQ(tx->framesPerBlock(), 512) << "the audio thread never rebuilds the queue";
    socket->timerTick();
    EXPECT_EQ(tx->framesPerBlock(), 1024);
    EXPECT_TRUE(tx->isEnabled());
    EXPECT_TRUE(write(1024, 0, 0));
    ASSERT_TRUE(sink.waitUntil([](const auto &s) {
        for (auto &p : s)
            if (p.bytes[1] == 7 && u32(p.bytes, 28) == 1 && u32(p.bytes, 32) == 4)
                return true;
        return false;
    }));
}

TEST_F(SenderFixture, AudioWhileStoppedIsReportedButNotDuringTheStart)
{
    useEncoder();
    tx->setStarting(true);
    EXPECT_FALSE(write(512, 0, 0));
    socket->timerTick();
    tx->setStarting(false);
    EXPECT_FALSE(write(512, 0, 0));
    socket->timerTick();
    ASSERT_TRUE(sink.waitUntil([](const auto &s) { return !s.empty(); }));
    int reports = 0;
    for (auto &p : sink.sent())
        reports += p.bytes[1] == 7 && u32(p.bytes, 32) == 2;
    EXPECT_EQ(reports, 1);
}

TEST_F(SenderFixture, CodecOtherThanVorbisIsRefused)
{
    EXPECT_FALSE(tx->setCodec(3));
    EXPECT_EQ(tx->codec(), 5);
    EXPECT_TRUE(tx->setCodec(5));
}

TEST_F(SenderFixture, EncoderThatDoesNotOpenLeavesTheSenderStopped)
{
    useEncoder(0, false);
    tx->setEnabled(true);
    EXPECT_FALSE(tx->isEnabled());
    ASSERT_TRUE(sink.waitUntil([](const auto &s) {
        for (auto &p : s)
            if (p.bytes[1] == 7 && u32(p.bytes, 32) == 8 && u32(p.bytes, 24) == 5)
                return true;
        return false;
    }));
}

TEST_F(SenderFixture, ChannelCountAndFramesKeepTheirPlaces)
{
    useEncoder();
    tx->setEnabled(true);
    float left[7], right[7];
    for (int i = 0; i < 7; ++i) {
        left[i] = float(i);
        right[i] = float(100 + i);
    }
    const float *stereo[2] = {left, right};
    ASSERT_TRUE(socket->writeAudio(stereo, 2, 7, 0, 0));
    ASSERT_TRUE(sink.waitUntil([this](const auto &) { return encoder->encoded.load() == 1; }));
    EXPECT_EQ(encoder->lastFrames.load(), 7);
    EXPECT_EQ(encoder->lastLeft.load(), 6.0f);
    EXPECT_EQ(encoder->lastRight.load(), 106.0f);

    const float *mono[1] = {left};
    ASSERT_TRUE(socket->writeAudio(mono, 1, 7, 0, 0));
    ASSERT_TRUE(sink.waitUntil([this](const auto &) { return encoder->encoded.load() == 2; }));
    EXPECT_EQ(encoder->lastRight.load(), 6.0f) << "a mono block feeds both channels";
}

TEST_F(SenderFixture, PositionsAnchorWhilePlayingAndFollowWhileStopped)
{
    useEncoder();
    tx->setEnabled(true);
    // Stopped: the block position is each block's own position.
    ASSERT_TRUE(write(512, 5000, 0));
    ASSERT_TRUE(write(512, 9000, 0));
    // Playing from 20000: one anchor for steady blocks.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(write(512, 20000 + 512 * i, 1));
    // A locate by less than a quarter second keeps it; by more re-anchors.
    ASSERT_TRUE(write(512, 20000 + 512 * 4 + 11999, 1));
    ASSERT_TRUE(write(512, 100000, 1));
    ASSERT_TRUE(sink.waitUntil([this](const auto &) { return audioPackets().size() == 8; }));
    const auto p = audioPackets();
    const struct { quint32 block; quint32 running; } expect[] = {
        {5000, 0}, {9000, 0}, {20000, 1024}, {20000, 1024}, {20000, 1024}, {20000, 1024},
        {20000, 1024}, {100000, 3584}};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(u32(p[i], 8), expect[i].block) << "packet " << i;
        EXPECT_EQ(u32(p[i], 12), expect[i].running) << "packet " << i;
        EXPECT_EQ(u32(p[i], 16), quint32(512 * i)) << "packet " << i;
    }
}

TEST_F(SenderFixture, DelayedPacketKeepsTheAnchorOfItsOwnBlock)
{
    useEncoder(2); // packets come out two blocks late
    tx->setEnabled(true);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(write(512, 10000 + 512 * i, 1));
    ASSERT_TRUE(write(512, 500000, 1)); // a jump
    ASSERT_TRUE(write(512, 500512, 1));
    ASSERT_TRUE(sink.waitUntil([this](const auto &) { return audioPackets().size() == 3; }));
    const auto p = audioPackets();
    // Blocks 0, 1, 2 were before the jump; their packets keep the old anchor.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(u32(p[i], 16), quint32(512 * i));
        EXPECT_EQ(u32(p[i], 8), 10000u) << "packet " << i;
        EXPECT_EQ(u32(p[i], 12), 0u) << "packet " << i;
    }
}

TEST_F(SenderFixture, HeadersAfterARestartCarryTheAnchorInForce)
{
    useEncoder();
    tx->setEnabled(true);
    ASSERT_TRUE(write(512, 5000, 0));
    ASSERT_TRUE(write(512, 9000, 0));
    ASSERT_TRUE(write(512, 20000, 1)); // playing from 20000 at running count 1024
    ASSERT_TRUE(write(512, 20512, 1));
    ASSERT_TRUE(sink.waitUntil([this](const auto &) { return audioPackets().size() == 4; }));
    const size_t before = sink.sent().size();

    tx->restart();
    ASSERT_TRUE(tx->isEnabled());
    ASSERT_TRUE(write(512, 21024, 1)); // the running count starts again: a fresh anchor
    ASSERT_TRUE(sink.waitUntil([this](const auto &) { return audioPackets().size() == 5; }));
    std::vector<Bytes> headers;
    const auto sent = sink.sent();
    for (size_t i = before; i < sent.size(); ++i)
        if (sent[i].bytes[1] == 1 && u16(sent[i].bytes, 28) != 0)
            headers.push_back(sent[i].bytes);
    ASSERT_EQ(headers.size(), 3u);
    for (size_t i = 0; i < headers.size(); ++i) {
        EXPECT_EQ(u16(headers[i], 28), i + 1);
        EXPECT_EQ(u32(headers[i], 8), 20000u) << "header " << i + 1 << ": block position";
        EXPECT_EQ(u32(headers[i], 12), 1024u) << "header " << i + 1 << ": running position";
    }
    const Bytes after = audioPackets().back();
    EXPECT_EQ(u32(after, 8), 21024u);
    EXPECT_EQ(u32(after, 12), 0u);
    EXPECT_EQ(u32(after, 16), 0u);
}

TEST_F(SenderFixture, ANewSampleRateOpensTheStreamAfresh)
{
    useEncoder();
    tx->setEnabled(true);
    ASSERT_TRUE(sink.waitUntil([](const auto &s) { return s.size() >= 4; }));
    // The audio info's rate (a double at 8) and how many codec headers follow.
    auto announced = [this](size_t from) {
        std::vector<std::pair<double, int>> out;
        const auto sent = sink.sent();
        for (size_t i = from; i < sent.size(); ++i) {
            if (sent[i].bytes[1] == 8) {
                double rate = 0;
                std::memcpy(&rate, sent[i].bytes.data() + 8, sizeof rate);
                out.push_back({rate, 0});
            } else if (sent[i].bytes[1] == 1 && u16(sent[i].bytes, 28) != 0 && !out.empty()) {
                ++out.back().second;
            }
        }
        return out;
    };
    ASSERT_EQ(announced(0).size(), 1u);
    EXPECT_EQ(announced(0)[0].second, 3);
    const struct
    {
        qint64 frames;
        double rate;
        bool announcedAgain;
    } rows[] = {{1024, 48000.0, false}, {1024, 44100.0, true}, {512, 44100.0, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.frames << " frames at " << row.rate);
        const size_t before = sink.sent().size();
        tx->setFormat(row.frames, row.rate);
        EXPECT_EQ(tx->isEnabled(), !row.announcedAgain) << "no audio at a new rate before the stream is reopened";
        socket->timerTick();
        ASSERT_TRUE(socket->waitForRestarts(rig::kEventGuardMs));
        EXPECT_TRUE(tx->isEnabled());
        ASSERT_TRUE(write(row.frames, 0, 0));
        ASSERT_TRUE(sink.waitUntil([&](const auto &s) { return s.size() > before && s.back().bytes[1] == 1 &&
                                                               u16(s.back().bytes, 28) == 0; }));
        // A fresh stream: one audio info (its rate is the audio system's when
        // one exists) and the three codec headers.
        const auto after = announced(before);
        if (row.announcedAgain) {
            ASSERT_EQ(after.size(), 1u);
            EXPECT_EQ(after[0].second, 3);
        } else {
            EXPECT_TRUE(after.empty());
        }
    }
}

TEST_F(SenderFixture, PacketsSayTheRateTheirStreamWasOpenedAt)
{
    // The transport (without a clock it reads 48000 Hz) may already run at
    // another rate than the stream being coded, as while the device switches.
    RzTransport transport(nullptr);
    useEncoder();
    tx->setFormat(512, 44100.0);
    tx->setEnabled(true);
    ASSERT_TRUE(sink.waitUntil([](const auto &s) { return s.size() >= 4; }));
    ASSERT_TRUE(write(512, 0, 0));
    ASSERT_TRUE(sink.waitUntil([this](const auto &) { return !audioPackets().empty(); }));
    int checked = 0;
    for (const auto &s : sink.sent()) {
        if (s.bytes.size() < 32 || s.bytes[1] != fake::media::Audio)
            continue;
        fake::media::AudioFields fields;
        QByteArray record;
        const QByteArray packet(reinterpret_cast<const char *>(s.bytes.data()), int(s.bytes.size()));
        ASSERT_TRUE(fake::media::readAudioPacket(packet, &fields, &record));
        EXPECT_EQ(fields.sampleRate, 44100u) << "packet " << checked << " (headers first)";
        ++checked;
    }
    EXPECT_EQ(checked, 4) << "three headers and one audio packet";
}

TEST_F(SenderFixture, WriteAudioDoesNotAllocate)
{
    if (!allocationCountingWorks())
        GTEST_SKIP() << "allocation counting is off in this build";
    useEncoder();
    tx->setEnabled(true);
    std::vector<float> left(512, 0.1f), right(512, -0.1f);
    const float *ch[2] = {left.data(), right.data()};
    // Several rounds through a full queue, so every path is taken.
    const int64_t before = threadAllocations();
    for (int i = 0; i < 10000; ++i)
        socket->writeAudio(ch, 2, 512, -1, -1);
    EXPECT_EQ(threadAllocations() - before, 0);
}

// The audio system the sender takes the stream's rate from, on virtual
// devices; a rate change goes to it first and then to the sender, as the
// performer's audio process passes it on.
// It keeps its settings in a folder of its own, and it ends as the program's
// shutdown ends it, so no later test finds it.
class VirtualAudio
{
public:
    VirtualAudio()
    {
        EXPECT_TRUE(m_settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
        pal::installHost(std::make_shared<pal::VirtualHost>(pal::VirtualDeviceSpec::defaults(),
                                                            pal::VirtualHost::Clock::Manual));
        m_system = new RzAudioSys(nullptr, false);
    }
    ~VirtualAudio()
    {
        rig::endAudioSystem(m_system);
        pal::installHost(nullptr);
    }
    // The rate in force after asking for `rate`.
    double use(double rate)
    {
        if (m_system->sampleRate() != rate)
            m_system->setSampleRate(rate);
        return m_system->sampleRate();
    }

private:
    QTemporaryDir m_settingsDir;
    RzAudioSys *m_system = nullptr;
};

// The sample rates of the audio info packets among the first `count` sent
// (all by default), in order.
std::vector<double> infoRates(const std::vector<RecordingSink::Sent> &sent, size_t count = SIZE_MAX)
{
    std::vector<double> rates;
    for (size_t i = 0; i < sent.size() && i < count; ++i) {
        const Bytes &b = sent[i].bytes;
        if (b.size() < 32 || b[1] != fake::media::AudioInfo)
            continue;
        const quint64 bits = quint64(u32(b, 8)) | (quint64(u32(b, 12)) << 32);
        double rate = 0.0;
        std::memcpy(&rate, &bits, sizeof bits);
        rates.push_back(rate);
    }
    return rates;
}

TEST_F(SenderFixture, NewSampleRateReopensTheStreamOnceAtTheNextTick)
{
    VirtualAudio audio;
    ASSERT_EQ(audio.use(48000.0), 48000.0);
    useEncoder();
    tx->setEnabled(true);
    ASSERT_EQ(infoRates(sink.sent()), std::vector<double>{48000.0});
    // Steps in order, each ended by one timer tick: the rates of the audio
    // info packets the step adds.
    const struct
    {
        const char *step;
        std::vector<std::pair<qint64, double>> formats;
        bool enabled;
        std::vector<double> added;
    } steps[] = {
        {"block size alone", {{1024, 48000.0}}, true, {}},
        {"new rate", {{1024, 44100.0}}, true, {44100.0}},
        {"two rates before one tick", {{1024, 48000.0}, {512, 96000.0}}, true, {96000.0}},
        {"same rate again", {{512, 96000.0}}, true, {}},
        {"new rate while stopped", {{512, 44100.0}}, false, {}},
    };
    size_t seen = 1;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.step);
        tx->setEnabled(step.enabled);
        seen = infoRates(sink.sent()).size();
        for (const auto &format : step.formats) {
            ASSERT_EQ(audio.use(format.second), format.second);
            tx->setFormat(format.first, format.second);
        }
        socket->timerTick();
        ASSERT_TRUE(socket->waitForRestarts(rig::kEventGuardMs));
        const std::vector<double> rates = infoRates(sink.sent());
        EXPECT_EQ(std::vector<double>(rates.begin() + std::ptrdiff_t(seen), rates.end()), step.added);
        EXPECT_EQ(tx->isEnabled(), step.enabled);
    }
    // Started again, the stream opens at the rate in force, and the next tick
    // has nothing left to reopen.
    tx->setEnabled(true);
    socket->timerTick();
    ASSERT_TRUE(socket->waitForRestarts(rig::kEventGuardMs));
    const std::vector<double> rates = infoRates(sink.sent());
    EXPECT_EQ(std::vector<double>(rates.begin() + std::ptrdiff_t(seen), rates.end()), std::vector<double>{44100.0});
    // Header packets follow every audio info (they leave through the audio
    // queue, a little later).
    EXPECT_TRUE(sink.waitUntil([&](const auto &sent) {
        size_t firstHeaders = 0;
        for (const RecordingSink::Sent &s : sent)
            firstHeaders += s.bytes[1] == 1 && u16(s.bytes, 28) == 1 ? 1 : 0;
        return firstHeaders == rates.size();
    }));
}

// The newest stream in what was sent, as a studio reads it: the audio info
// before it, then from its first header on every audio packet through the
// studio's own decoder.
struct StudioView
{
    double infoRate = 0.0;
    int streamRate = 0;
    int channels = 0;
    std::vector<quint32> packetRates;
    std::vector<float> left;
    bool decodes = true;
};

StudioView newestStream(const std::vector<RecordingSink::Sent> &sent)
{
    namespace fm = fake::media;
    StudioView view;
    size_t first = sent.size();
    for (size_t i = 0; i < sent.size(); ++i)
        if (sent[i].bytes.size() >= 32 && sent[i].bytes[1] == fm::Audio && u16(sent[i].bytes, 28) == 1)
            first = i;
    const std::vector<double> rates = infoRates(sent, first);
    if (!rates.empty())
        view.infoRate = rates.back();
    fm::VorbisDecoder decoder;
    for (size_t i = first; i < sent.size(); ++i) {
        const QByteArray packet(reinterpret_cast<const char *>(sent[i].bytes.data()), int(sent[i].bytes.size()));
        fm::AudioFields fields;
        QByteArray record;
        fm::VorbisRecord vorbis;
        if (packet.size() < 2 || quint8(packet[1]) != fm::Audio)
            continue;
        if (!fm::readAudioPacket(packet, &fields, &record) || !fm::decodeVorbisRecord(record, &vorbis)
            || !decoder.push(vorbis, &view.left)) {
            view.decodes = false;
            break;
        }
        view.packetRates.push_back(fields.sampleRate);
    }
    view.streamRate = decoder.sampleRate();
    view.channels = decoder.channels();
    return view;
}

TEST_F(SenderFixture, FormatChangesAndRestartsWhileAudioRunsFlatOut)
{
    // The real encoder: what a studio decodes afterwards is the check.
    VirtualAudio system;
    ASSERT_EQ(system.use(48000.0), 48000.0);
    tx->setEnabled(true);
    std::atomic<bool> stop{false};
    // The audio thread writes a block whenever it has an allowance left; the
    // main thread tops it up while it waits, so the blocks written per wait
    // are the same on a fast machine and on a slow one.
    std::atomic<int> allowance{0};
    std::thread audio([&]() {
        std::vector<float> left(4096, 0.1f), right(4096, -0.1f);
        const float *ch[2] = {left.data(), right.data()};
        qint64 n = 0;
        while (!stop.load()) {
            if (allowance.load() <= 0) {
                std::this_thread::yield();
                continue;
            }
            allowance.fetch_sub(1);
            socket->writeAudio(ch, 2, 256 + (n++ % 3) * 128, -1, -1);
        }
    });
    for (int i = 0; i < 20; ++i) {
        tx->setFormat(i % 2 ? 512 : 1024, system.use(i % 3 ? 48000.0 : 44100.0));
        if (i % 5 == 0)
            tx->restart();
        socket->timerTick();
        QDeadlineTimer guard(rig::kEventGuardMs);
        bool restarted = false;
        while (!restarted && !guard.hasExpired()) {
            if (allowance.load() <= 0)
                allowance.store(4);
            restarted = socket->waitForRestarts(1);
        }
        EXPECT_TRUE(restarted) << "change " << i;
    }
    stop.store(true);
    audio.join();
    ASSERT_TRUE(tx->isEnabled());
    // The last change left 512 frames at 48000 Hz (the last restart was at
    // 44100 Hz): a second of a 1 kHz tone at that format.
    ASSERT_EQ(tx->sampleRate(), 48000.0);
    ASSERT_EQ(tx->framesPerBlock(), 512);
    // What the flood left queued goes out first, so the tone has room and
    // is the newest audio the studio decodes.
    ASSERT_TRUE(sink.waitUntil([this](const auto &) { return tx->queueFill() == 0.0; }));
    const size_t decodedBefore = newestStream(sink.sent()).left.size();
    std::vector<float> tone(94 * 512); // a second, in whole blocks
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * float(std::sin(2.0 * M_PI * 1000.0 * double(i) / 48000.0));
    for (size_t at = 0; at < tone.size(); at += 512) {
        const float *ch[2] = {tone.data() + at, tone.data() + at};
        ASSERT_TRUE(socket->writeAudio(ch, 2, 512, -1, -1)) << "block at " << at;
    }
    // The encoder may keep its last blocks back until more audio comes.
    const size_t wanted = decodedBefore + tone.size() - 4096;
    EXPECT_TRUE(sink.waitUntil([&](const auto &sent) { return newestStream(sent).left.size() >= wanted; }));

    const StudioView view = newestStream(sink.sent());
    EXPECT_TRUE(view.decodes);
    EXPECT_EQ(view.infoRate, 48000.0);
    EXPECT_EQ(view.streamRate, 48000);
    EXPECT_EQ(view.channels, 2);
    ASSERT_FALSE(view.packetRates.empty());
    EXPECT_EQ(std::count(view.packetRates.begin(), view.packetRates.end(), 48000u), qint64(view.packetRates.size()))
        << "audio packets of the stream that do not say 48000 Hz";
    // The newest decoded stretch is the tone: level and pitch as written.
    ASSERT_GE(view.left.size(), wanted);
    const size_t span = 12000;
    const size_t end = view.left.size() - 2048;
    double energy = 0.0;
    int crossings = 0;
    for (size_t i = end - span; i < end; ++i) {
        energy += double(view.left[i]) * double(view.left[i]);
        if ((view.left[i - 1] < 0.0f) != (view.left[i] < 0.0f))
            ++crossings;
    }
    EXPECT_NEAR(std::sqrt(energy / double(span)), 0.5 / std::sqrt(2.0), 0.05);
    EXPECT_NEAR(crossings, 2 * 1000 * int(span) / 48000, 10);
}

// Counts what is handed over once the owner has begun to go.
class TeardownSink : public RecordingSink
{
public:
    qint64 send(const quint8 *data, qint64 length) override
    {
        if (destroying.load())
            late.fetch_add(1);
        return RecordingSink::send(data, length);
    }
    std::atomic<bool> destroying{false};
    std::atomic<int> late{0};
};

TEST(AudioTransmitTeardown, DestructionUnderAFloodOfAudio)
{
    TeardownSink sink;
    auto socket = std::make_unique<RzMediaSocket>(nullptr, &sink);
    socket->setConnectedForTest(true);
    socket->audioTransmit()->setStartPause(0);
    socket->audioTransmit()->setFormat(512, 48000.0);
    socket->audioTransmit()->setEnabled(true); // the real Vorbis encoder
    std::atomic<bool> stop{false};
    std::atomic<RzMediaSocket *> target{socket.get()};
    std::thread audio([&]() {
        std::vector<float> left(512, 0.1f), right(512, -0.1f);
        const float *ch[2] = {left.data(), right.data()};
        while (!stop.load())
            target.load()->writeAudio(ch, 2, 512, -1, -1);
    });
    ASSERT_TRUE(sink.waitUntil([](const auto &s) { return s.size() > 20; }));
    // The audio thread stops calling before the owner goes, as the engine does.
    socket->setConnectedForTest(false);
    stop.store(true);
    audio.join();
    // The connection has ended: the encoder, still busy with its backlog,
    // has its packets refused. What was queued before drains; a text queued
    // behind it marks the end. From then on, through the destruction of the
    // busy sender, nothing reaches the studio.
    QDeadlineTimer drained(rig::kEventGuardMs);
    while (socket->audioQueue().hasData() && !drained.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(socket->audioQueue().hasData());
    ASSERT_TRUE(socket->sendMessage(QStringLiteral("nop"), false));
    ASSERT_TRUE(socket->waitForOtherQueueSent(rig::kEventGuardMs));
    const size_t before = sink.sent().size();
    sink.destroying.store(true);
    socket.reset();
    EXPECT_EQ(sink.late.load(), 0) << "packets handed over while the sender was being destroyed";
    EXPECT_EQ(sink.sent().size(), before);
}

// A rate the menus lack but the encoder runs at, as a performer on a slow
// line stores it: the real Vorbis encoder opens at it and the stream flows.
TEST_F(SenderFixture, TheRealEncoderOpensAndSendsAtSixtyFourKilobits)
{
    tx->setBitrate(64);
    tx->setEnabled(true);
    ASSERT_TRUE(tx->isEnabled()) << "the encoder did not open at 64 kbit/s";
    // About a second of a tone, one 512-frame block after another.
    writeTone(94);
    ASSERT_TRUE(sink.waitUntil([](const auto &all) {
        return std::count_if(all.begin(), all.end(),
                             [](const auto &s) { return s.bytes[1] == 1 && u16(s.bytes, 28) == 0; }) >= 5;
    }))
        << "no audio left the sender at 64 kbit/s";
    const auto sent = sink.sent();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0].bytes[1], 8);
    EXPECT_EQ(u32(sent[0].bytes, 16), 64000u) << "the audio info states another rate";
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(sent[size_t(i)].bytes[1], 1);
        EXPECT_EQ(u16(sent[size_t(i)].bytes, 28), i);
    }
    for (const auto &s : sent)
        EXPECT_NE(s.bytes[1], 7) << "a status report: the encoder failed";
}

// An encoder that cannot open at the rate and bitrate in force does not end
// the sending: the next new format or bitrate tries again (each failure one
// line in the log file naming the settings), and once it opens the stream
// flows. Switched off, a new format opens nothing.
TEST_F(SenderFixture, AnEncoderThatFailedToOpenIsTriedAgainOnTheNextChange)
{
    // A data folder of this test's own: the log file's name is fixed.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const rig::ScopedEnv homeForTheLog("HOME", home.path().toUtf8());
    socket->setLogging(true);
    RzLogger *logger = socket->logWindow();
    ASSERT_NE(logger, nullptr);

    std::atomic<bool> opens{false};
    std::atomic<int> attempts{0};
    tx->setEncoderFactory([&]() {
        auto e = std::make_unique<ScriptedEncoder>();
        e->openResult = opens.load();
        ++attempts;
        return std::unique_ptr<RzAudioStreamEncoder>(std::move(e));
    });
    auto tick = [&] {
        socket->timerTick();
        return socket->waitForRestarts(rig::kEventGuardMs);
    };

    tx->setEnabled(true);
    EXPECT_FALSE(tx->isEnabled());
    EXPECT_EQ(attempts.load(), 1);
    // A new rate.
    tx->setFormat(512, 96000.0);
    ASSERT_TRUE(tick());
    EXPECT_EQ(attempts.load(), 2);
    // A new bitrate, as the studio picks it.
    socket->setAudioBitrate(384);
    ASSERT_TRUE(socket->waitForRestarts(rig::kEventGuardMs));
    EXPECT_EQ(attempts.load(), 3);
    EXPECT_FALSE(tx->isEnabled());
    // Nothing new: nothing is tried.
    ASSERT_TRUE(tick());
    EXPECT_EQ(attempts.load(), 3);

    // The encoder opens at the next format: info, headers and audio go out.
    opens.store(true);
    tx->setFormat(512, 48000.0);
    ASSERT_TRUE(tick());
    EXPECT_EQ(attempts.load(), 4);
    ASSERT_TRUE(tx->isEnabled());
    const std::vector<double> rates = infoRates(sink.sent());
    ASSERT_FALSE(rates.empty());
    EXPECT_EQ(rates.back(), 48000.0);
    EXPECT_TRUE(write(512, 0, 0));
    EXPECT_TRUE(sink.waitUntil([](const auto &all) {
        return std::any_of(all.begin(), all.end(),
                           [](const auto &s) { return s.bytes[1] == 1 && u16(s.bytes, 28) == 0; });
    })) << "no audio after the encoder opened";

    // Switched off after a failure, a new format opens nothing.
    opens.store(false);
    tx->restart();
    EXPECT_EQ(attempts.load(), 5);
    tx->setEnabled(false);
    tx->setFormat(512, 44100.0);
    ASSERT_TRUE(tick());
    EXPECT_EQ(attempts.load(), 5);

    logger->timerEvent(nullptr);
    QFile file(logger->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList failures;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        if (line.contains(QLatin1String("encoder open failed")))
            failures << line.section(QLatin1String("encoder open failed: "), 1);
    EXPECT_EQ(failures, QStringList({QStringLiteral("48000 Hz, 2 channels, 128 kbit/s"),
                                     QStringLiteral("96000 Hz, 2 channels, 128 kbit/s"),
                                     QStringLiteral("96000 Hz, 2 channels, 384 kbit/s"),
                                     QStringLiteral("48000 Hz, 2 channels, 384 kbit/s")}));
}

// The real encoder where libvorbis has no managed set-up: 96 kHz at every
// step, 32 kHz at the ladder's top, as a studio asks for them. The stream
// opens and audio leaves at the rate announced.
TEST_F(SenderFixture, TheRealEncoderOpensWhereOnlyItsVbrModeSetsUp)
{
    const struct
    {
        double rate;
        qint64 kbits;
    } rows[] = {{96000.0, 64}, {96000.0, 128}, {88200.0, 256}, {32000.0, 384}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << r.kbits << " kbit/s");
        // A socket of its own for each row: the last row's stream may still
        // be on its way out of the old one's queues.
        socket.reset();
        sink.clear();
        socket = std::make_unique<RzMediaSocket>(&receiver, &sink);
        socket->setConnectedForTest(true);
        tx = socket->audioTransmit();
        tx->setStartPause(0);
        tx->setFormat(512, r.rate);
        tx->setBitrate(r.kbits);
        tx->setEnabled(true);
        ASSERT_TRUE(tx->isEnabled()) << "the encoder did not open";
        writeTone(int(r.rate / 512));
        ASSERT_TRUE(sink.waitUntil([](const auto &all) {
            return std::count_if(all.begin(), all.end(),
                                 [](const auto &s) { return s.bytes[1] == 1 && u16(s.bytes, 28) == 0; }) >= 5;
        })) << "no audio left the sender";
        const auto sent = sink.sent();
        EXPECT_EQ(infoRates(sent), std::vector<double>{r.rate});
        EXPECT_EQ(u32(sent[0].bytes, 16), quint32(r.kbits * 1000));
        for (const auto &s : sent) {
            EXPECT_NE(s.bytes[1], 7) << "a status report: the encoder failed";
            if (s.bytes[1] == 1) {
                EXPECT_EQ(u32(s.bytes, 20), quint32(r.rate));
            }
        }
    }
}
