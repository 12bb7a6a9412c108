// The fakes' own records against reference bytes, and the impairment relay's
// behaviour: the fakes must be right before they can judge the program.
#include "FakeMedia.h"
#include "BrokerServer.h"
#include "FakeRecords.h"
#include "FakeVp8.h"
#include "ImpairmentRelay.h"
#include "PerformerWire.h"
#include "StudioStream.h"
#include "WireBytes.h"
#include "tests/common/EventGuard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QSet>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace fake;

namespace {

// Spaces in the text only group the digits by field and are dropped before decoding, so "03000000
// 01000000" gives eight bytes.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QSet<int> openDescriptors()
{
    // Linux lists a process's open descriptors as links in this directory. A socket's link points
    // at no real file, so QDir::Files alone would pass over it; QDir::System brings it in. The
    // descriptor that reads the directory is listed too.
    QSet<int> fds;
    for (const QString &name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
        fds.insert(name.toInt());
    return fds;
}

} // namespace

// A program a test starts must not inherit the peers' ports: every socket
// the fakes open is close-on-exec.
TEST(FakePeers, SocketsAreClosedInChildPrograms)
{
    // Taken before the first peer opens, so that the difference below leaves out what the test
    // program and its libraries already held. Port 0 lets the system choose free ports for the
    // peers.
    const QSet<int> before = openDescriptors();
    const QString local = QStringLiteral("127.0.0.1");
    UdpPeer peer(local, 0);
    BrokerServer broker(local, 0);
    FakeStudio studio({0, 0}, local);
    StudioStream stream(local, 0, [] { return qint64(0); });
    ImpairmentRelay relay(1, local, 0, local, peer.port());
    ASSERT_TRUE(peer.isBound() && broker.isBound() && studio.isBound() && stream.isBound() && relay.isBound());

    int opened = 0;
    for (int fd : openDescriptors() - before) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0)
            continue; // the listing's own descriptor, closed again
        ++opened;
        EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd;
    }
    // Keeps the test from passing emptily: if the listing found no new descriptor, the loop would
    // have checked nothing.
    EXPECT_GE(opened, 7);
}

TEST(FakeMedia, RecordsMatchReferenceBytes)
{
    // Numbers go low byte first: the length 0x20 at offset 2 covers all 32 bytes, the double
    // 48000.0 at offset 8 ends in 70 E7 40, and 128000 (0x1F400) at offset 16 reads 00 F4 01 00.
    EXPECT_EQ(media::audioInfoPacket(48000.0, 128000),
              hex("A9 08 20 00 00 00 00 00 00 00 00 00 00 70 E7 40 00 F4 01 00 02 00 05 00 01 00 00 00 00 00 00 00"));
    EXPECT_EQ(media::audioInfoPacket(44100.0, 128000).mid(8, 8), hex("00 00 00 00 80 88 E5 40"));
    const QByteArray hello = media::textPacket("hello version 28");
    // The length 0x17 is 23: a 6-byte header, the 16 characters and one byte after them. The
    // datagram sizes below follow the same sum, such as 16 + 6 + 3 + 1 = 26 for "nop".
    EXPECT_EQ(hello.left(6), hex("A9 0B 17 00 00 00"));
    EXPECT_EQ(media::textOf(hello), QByteArray("hello version 28"));
    // Datagram sizes of the texts with the 16-byte fragment header.
    EXPECT_EQ(16 + media::textPacket("hello ok version 28").size(), 42);
    EXPECT_EQ(16 + media::textPacket("nop").size(), 26);
    EXPECT_EQ(16 + media::textPacket("disconnect").size(), 33);

    media::VorbisRecord r;
    r.packet = "xyz";
    r.bos = 1;
    // Eight different bytes, so that a swapped half or a value cut to 32 bits shows in the
    // comparison.
    r.granule = 0x0102030405060708;
    r.packetNo = 3;
    EXPECT_EQ(media::encodeVorbisRecord(r),
              hex("03000000 01000000 00000000 00000000 0807060504030201 0300000000000000 78797A"));
    media::VorbisRecord back;
    ASSERT_TRUE(media::decodeVorbisRecord(media::encodeVorbisRecord(r), &back));
    EXPECT_EQ(back.packet, r.packet);
    EXPECT_EQ(back.granule, r.granule);

    // Each position gets a value of its own, so that two exchanged fields can't pass. The rate
    // (80BB0000, which is 48000) and the codec (0500) are not set here: the packet has them
    // without the caller's doing.
    media::AudioFields f;
    f.counter = 7;
    f.blockPosition = 0x11223344;
    f.runningPosition = 2;
    f.previousGranule = 3;
    f.headerIndex = 1;
    EXPECT_EQ(media::audioPacket(f, "R").toHex(),
              hex("A9 01 21 00 07 00 0000 44332211 02000000 03000000 80BB0000 0500 0200 0100 0077 52").toHex());
    const QByteArray value = media::valueRecordPacket(5, 1.0, "gain");
    EXPECT_EQ(value.size(), 72);
    EXPECT_EQ(value.mid(0, 24), hex("A9 09 48 00 00 00 0000 000000000000F03F 05000000 0000 0000"));
    // The length 5 is given because a QByteArray built from the literal alone would stop at the
    // zero, and the name's terminator would go unchecked.
    EXPECT_EQ(value.mid(24, 5), QByteArray("gain\0", 5));
    EXPECT_EQ(media::videoPacket(1, 0x20, 9, 64, 48, "F").toHex(),
              hex("A9 02 19 00 01 20 0000 09000000 00770000 02 12 0000 4000 3000 46").toHex());
    // A playing studio's transport flags.
    f.transportFlags = media::kTransportFixed | media::kTransportPlaying;
    // The same 16-bit flags lie at offset 30 in an audio packet and at offset 12 in a video
    // packet, so 0x7702 reads 02 77 in both.
    EXPECT_EQ(media::audioPacket(f, "R").mid(30, 2), hex("02 77"));
    EXPECT_EQ(media::videoPacket(1, 0, 9, 64, 48, "F", 0x7702).mid(12, 4), hex("02770000"));
}

// The fake studio's transport as its audio packets carry it: standing, every
// packet anchors at the standing position; playing, the anchor taken at the
// start holds and each packet's first sample lies at block position +
// (previous granule - running position), advancing with the audio.
TEST(FakeMedia, StudioTransportStandsPlaysAndStopsInItsAudioPackets)
{
    // The studio's time is this number, which only play() moves, so the test doesn't depend on how
    // fast the machine runs. It is declared before the studio, whose lambda refers to it, and so
    // outlives it.
    std::atomic<qint64> clock{1000};
    UdpPeer listener(QStringLiteral("127.0.0.1"), 0);
    ASSERT_TRUE(listener.isBound());
    StudioStream studio(QStringLiteral("127.0.0.1"), 0, [&clock] { return clock.load(); });
    ASSERT_TRUE(studio.isBound());
    // Destination, position and mode are set before start(), so that the first packet already goes
    // to the listener and stands at 96000.
    studio.setDestination(QStringLiteral("127.0.0.1"), listener.port());
    studio.setTransport(false, 96000);
    studio.setMode(StudioStream::Audio);
    studio.start();

    struct Heard
    {
        media::AudioFields fields;
        qint64 at = 0; // the transport position of its first sample
    };
    // Kept outside listen(), since the fragments of one message can arrive in different calls.
    media::MessageJoiner joiner;
    std::vector<Heard> heard;
    // Counts over the whole test and is not cleared with `heard`, because the studio's audioSent,
    // which it is compared with, is a running total as well.
    int audioHeard = 0; // every audio packet, headers too
    // Takes at most one datagram and returns false only when none came in time. A fragment that
    // completes no message, or a message that is not audio, still returns true.
    auto listen = [&](int timeoutMs) {
        Datagram d;
        QByteArray message;
        media::AudioFields f;
        QByteArray record;
        if (!listener.receive(&d, timeoutMs))
            return false;
        if (joiner.add(d.bytes, &message) && media::readAudioPacket(message, &f, &record)) {
            ++audioHeard;
            // Header packets have an index other than 0 and hold no samples, so they count above
            // but are not kept. For a data packet with block position 96000, running position
            // 10240 and previous granule 11264, the first sample lies at 97024. The 64-bit casts
            // let the difference go negative instead of wrapping.
            if (f.headerIndex == 0)
                heard.push_back({f, qint64(f.blockPosition) + (qint64(f.previousGranule) - f.runningPosition)});
        }
        return true;
    };
    // Advances the studio's clock by `ms` in 20 ms steps, each once the
    // studio has sent all it had for the one before, and collects its audio
    // data packets until every one it sent has come.
    bool caughtUp = true;
    auto play = [&](int ms) {
        heard.clear();
        const qint64 until = clock.load() + ms;
        QDeadlineTimer guard(60000);
        // Once a step has failed, caughtUp stays false and later calls no longer move the clock,
        // so the first assertion to fail is the one nearest the cause.
        while (clock.load() < until && caughtUp) {
            clock += 20;
            // Reading while waiting keeps the listener's socket buffer from filling up, which
            // would lose packets and leave the count short.
            while (studio.handledUntil.load() < clock.load() && !guard.hasExpired())
                listen(1);
            caughtUp = studio.handledUntil.load() >= clock.load();
        }
        // The clock has stopped by now and the studio has handled all of it, so audioSent is final
        // and tells how many packets are still on their way.
        while (audioHeard < studio.audioSent.load() && !guard.hasExpired())
            listen(10);
        // Equality, not "at least": a packet that came twice fails as a lost one does.
        caughtUp = caughtUp && audioHeard == studio.audioSent.load();
        return heard;
    };

    const std::vector<Heard> standing = play(500);
    ASSERT_TRUE(caughtUp) << "the studio fell behind its clock";
    ASSERT_GT(standing.size(), 10u);
    for (const Heard &h : standing) {
        EXPECT_EQ(h.fields.transportFlags, 0x7700);
        EXPECT_EQ(h.fields.blockPosition, 96000u);
    }
    EXPECT_EQ(studio.transportPosition(), 96000);
    EXPECT_FALSE(studio.transportPlaying());

    studio.setTransport(true);
    const std::vector<Heard> playing = play(1000);
    ASSERT_TRUE(caughtUp) << "the studio fell behind its clock";
    ASSERT_GT(playing.size(), 20u);
    // Starts at the second packet, as each position is compared with the one before it. Of the
    // first packet only the position is judged, after the loop.
    for (size_t i = 1; i < playing.size(); ++i) {
        EXPECT_EQ(playing[i].fields.transportFlags, 0x7702);
        EXPECT_EQ(playing[i].fields.blockPosition, 96000u) << "the anchor moved while playing";
        EXPECT_EQ(playing[i].fields.runningPosition, playing[1].fields.runningPosition);
        EXPECT_GT(playing[i].at, playing[i - 1].at);
    }
    EXPECT_NEAR(double(playing.front().at), 96000.0, 4096.0);
    // One second at 48000 samples a second takes the transport from 96000 to 144000. The tolerance
    // leaves room for audio that is sent in whole blocks.
    EXPECT_NEAR(double(studio.transportPosition()), 96000.0 + 48000.0, 2048.0);
    EXPECT_TRUE(studio.transportPlaying());

    studio.setTransport(false);
    const qint64 stoppedAt = studio.transportPosition();
    const std::vector<Heard> stopped = play(500);
    ASSERT_TRUE(caughtUp) << "the studio fell behind its clock";
    ASSERT_GT(stopped.size(), 10u);
    // Only the last packet is judged, so the first ones after the stop may still differ. The
    // studio's own position must then equal the packet's exactly, while the position read at the
    // stop may be up to 2048 samples away.
    const Heard &last = stopped.back();
    EXPECT_EQ(last.fields.transportFlags, 0x7700);
    EXPECT_NEAR(double(last.fields.blockPosition), double(stoppedAt), 2048.0);
    EXPECT_EQ(studio.transportPosition(), qint64(last.fields.blockPosition));
    EXPECT_FALSE(studio.transportPlaying());
    studio.stop();
}

TEST(FakeMedia, StudioVorbisRoundTrip)
{
    media::VorbisEncoder encoder;
    std::vector<media::VorbisRecord> records;
    ASSERT_TRUE(encoder.open(48000, 128, &records));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].bos, 1);
    std::vector<float> l(512), r(512);
    for (int block = 0; block < 40; ++block) {
        // The phase runs on from block to block through block * 512 + i. Starting each block at
        // zero would put a jump at every edge and disturb the peak measured below.
        for (int i = 0; i < 512; ++i)
            l[size_t(i)] = r[size_t(i)] = 0.5f * float(std::sin(2 * M_PI * 440.0 * (block * 512 + i) / 48000.0));
        encoder.encode(l.data(), r.data(), 512, &records);
    }
    media::VorbisDecoder decoder;
    std::vector<float> out;
    for (const auto &rec : records)
        ASSERT_TRUE(decoder.push(rec, &out));
    // 40 blocks of 512 are 20480 samples, but the stream is never ended and the encoder holds back
    // its latest input, so the floor is set lower.
    EXPECT_GT(out.size(), 15000u);
    EXPECT_EQ(decoder.sampleRate(), 48000);
    EXPECT_EQ(decoder.channels(), 2);
    float peak = 0;
    for (float v : out)
        peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.5f, 0.1f);

    // The sender restarts at another rate: its new headers start a new stream.
    media::VorbisEncoder again;
    std::vector<media::VorbisRecord> restarted;
    ASSERT_TRUE(again.open(44100, 128, &restarted));
    // Sends the last block over and over: only the new rate and the amount decoded are checked for
    // this stream, not its sound.
    for (int block = 0; block < 40; ++block)
        again.encode(l.data(), r.data(), 512, &restarted);
    const size_t before = out.size();
    for (const auto &rec : restarted)
        ASSERT_TRUE(decoder.push(rec, &out));
    EXPECT_EQ(decoder.sampleRate(), 44100);
    EXPECT_GT(out.size(), before + 15000u);
}

// The studio's check of the performer's packets passes a well-formed stream
// and catches each broken field.
TEST(FakeMedia, PerformerWireCheckCatchesEachBrokenField)
{
    media::VorbisEncoder vorbis;
    std::vector<media::VorbisRecord> headers;
    ASSERT_TRUE(vorbis.open(48000, 128, &headers));
    ASSERT_EQ(headers.size(), 3u);
    std::vector<media::VorbisRecord> coded;
    std::vector<float> tone(4096, 0.25f);
    // The encoder needs some input ahead before it gives its first packet, so it is fed until one
    // comes, for at most 8 rounds.
    for (int i = 0; i < 8 && coded.empty(); ++i)
        vorbis.encode(tone.data(), tone.data(), int(tone.size()), &coded);
    ASSERT_FALSE(coded.empty());
    // A well-formed start: audio info, the three headers, one audio packet.
    std::vector<QByteArray> stream = {media::audioInfoPacket(48000.0, 128000)};
    media::AudioFields fields;
    // The counter runs 0, 1, 2 while the header index runs 1, 2, 3, since index 0 marks audio
    // data. The audio packet after them goes on with counter 3.
    for (quint16 i = 0; i < 3; ++i) {
        fields.counter = quint8(i);
        fields.headerIndex = quint16(i + 1);
        stream.push_back(media::audioPacket(fields, media::encodeVorbisRecord(headers[i])));
    }
    fields.counter = 3;
    fields.headerIndex = 0;
    const QByteArray audio = media::audioPacket(fields, media::encodeVorbisRecord(coded[0]));
    Vp8Encoder camera(64, 48);
    const QByteArray video = media::videoPacket(0, 0, 4800, 64, 48, camera.encode(1, true), 0x7702);
    QByteArray report(40, '\0');
    report[0] = char(0xA9);
    report[1] = 7;
    report[2] = 40;
    bytes::put32(report, 28, 1);
    bytes::put32(report, 32, 0x10);
    records::ValueRecord volume;
    volume.id = 4;
    volume.name = "StudioVolume";
    const QByteArray value = records::encodeValueRecord(volume);
    records::StringList modes;
    modes.id = records::ChannelMode;
    modes.caption = "Channel Mode";
    modes.items = {"Stereo", "Mono"};
    const QByteArray list = records::encodeStringList(modes);
    const QByteArray text = media::textPacket("nop");

    {
        // The unbroken packets must pass first; otherwise a row below could count a fault that its
        // packet had before it was changed.
        performer::WireCheck check;
        for (const QByteArray &p : stream)
            check.check(p, {});
        for (const QByteArray &p : {audio, video, report, value, list, text})
            check.check(p, {});
        EXPECT_EQ(check.faults(), 0) << check.faultTexts().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(check.vorbisHeaders(), 3);
        EXPECT_EQ(check.announcedRate(), 48000.0);
    }

    // Each row writes `bytes` over its packet from offset `at`. For example, 44ac0000 at offset 20
    // makes the audio packet claim 44100 where the stream announced 48000, and 4100 at offset 20
    // makes the picture 65 wide instead of 64.
    const struct
    {
        const char *field; // as the check names it, after the type
        QByteArray packet;
        int at;
        QByteArray bytes;
    } rows[] = {
        {"1 marker", audio, 0, hex("00")},
        {"1 streamCounter", audio, 4, hex("09")},
        {"1 flags", audio, 5, hex("01")},
        {"1 sampleRate", audio, 20, hex("44ac0000")},
        {"1 codec", audio, 24, hex("0600")},
        {"1 headerIndex", audio, 28, hex("0200")},
        {"1 transportFlags", audio, 30, hex("0200")},
        {"1 transportFlags", audio, 30, hex("4277")},
        {"1 record bytes", audio, 32, hex("01000000")},
        {"2 transportFlags", video, 12, hex("00000000")},
        {"2 codec", video, 16, hex("01")},
        {"2 frameRate", video, 17, hex("19")},
        {"2 headerFlag", video, 18, hex("0100")},
        {"2 width/height", video, 20, hex("4100")},
        {"7 value", report, 16, hex("000000000000f03f")},
        {"7 category", report, 28, hex("04000000")},
        {"8 flags", stream[0], 24, hex("0000")},
        {"8 bitrate", stream[0], 16, hex("10270000")},
        {"9 flags", value, 20, hex("0500")},
        {"9 id", value, 16, hex("13000000")},
        {"10 caption", list, 16, hex("58")},
        {"11 text", text, 6, hex("78")},
        {"2 length", video, 2, hex("1800")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.field);
        // A new check for each row, because it remembers the counter, the headers and the
        // announced rate. The good stream is played first, so that the broken packet meets the
        // state it would have in a real one.
        performer::WireCheck check;
        for (const QByteArray &p : stream)
            check.check(p, {});
        QByteArray broken = row.packet;
        // Replaces as many bytes as it puts in, so the packet keeps its size and the fault can
        // only come from the field.
        broken.replace(row.at, row.bytes.size(), row.bytes);
        check.check(broken, {});
        // One wrong field may trip several rules, so more faults are allowed, but the texts must
        // name the field meant.
        EXPECT_GE(check.faults(), 1);
        EXPECT_TRUE(check.faultTexts().join(QLatin1Char('\n')).contains(QString::fromLatin1(row.field)))
            << check.faultTexts().join(QLatin1Char('\n')).toStdString();
    }
}

TEST(FakeMedia, JoinerRebuildsOutOfOrderFragments)
{
    QByteArray message(1200, 'm');
    // 7 is odd, so the values repeat only after 256 bytes, and fragments put together in the wrong
    // order give a different message.
    for (int i = 0; i < message.size(); ++i)
        message[i] = char(i * 7);
    QList<QByteArray> parts = wire::cutMessage(message, 42);
    ASSERT_EQ(parts.size(), 3);
    media::MessageJoiner joiner;
    QByteArray out;
    // The last fragment comes first: knowing where the message ends must not be enough to finish
    // it. Only the middle one, added third, closes the gap.
    EXPECT_FALSE(joiner.add(parts[2], &out));
    EXPECT_FALSE(joiner.add(parts[0], &out));
    EXPECT_TRUE(joiner.add(parts[1], &out));
    EXPECT_EQ(out, message);
}

// Port 5900 + offsets: this relay's own ports, away from the program's.
TEST(ImpairmentRelay, CleanForwardsBothWaysAndImpairedLosesAboutTheShareAsked)
{
    UdpPeer target(QStringLiteral("127.0.0.1"), 0);
    UdpPeer program(QStringLiteral("127.0.0.1"), 0);
    ASSERT_TRUE(target.isBound());
    ImpairmentRelay relay(7, QStringLiteral("127.0.0.1"), 5951, QStringLiteral("127.0.0.1"), target.port());
    ASSERT_TRUE(relay.isBound());

    Datagram d;
    // This first message also shows the relay where the program is, so that the target's answer
    // finds its way back. Each side sees only the relay's port as the sender.
    ASSERT_TRUE(program.sendTo("ping", QStringLiteral("127.0.0.1"), 5951));
    ASSERT_TRUE(target.receive(&d, rig::kEventGuardMs));
    EXPECT_EQ(d.bytes, QByteArray("ping"));
    EXPECT_EQ(d.port, relay.targetSidePort());
    ASSERT_TRUE(target.sendTo("pong", d.address, d.port));
    ASSERT_TRUE(program.receive(&d, rig::kEventGuardMs));
    EXPECT_EQ(d.bytes, QByteArray("pong"));
    EXPECT_EQ(d.port, 5951);

    // Set only now, so that "ping" went through unimpaired. It stays in the relay's counts, which
    // explains the extra one in the sums below.
    Impairment im;
    im.lossPercent = 20;
    im.maxDelayMs = 20;
    im.swapPercent = 5;
    relay.setImpairment(im);
    const int n = 1000;
    QList<Datagram> got;
    QDeadlineTimer guard(60000);
    for (int i = 0; i < n; ++i) {
        QByteArray b = QByteArray::number(i);
        program.sendTo(b, QStringLiteral("127.0.0.1"), 5951);
        // In bursts the relay has taken before the next, so that no socket
        // buffer overflows however slowly its thread runs.
        if (i % 20 == 19 || i == n - 1) {
            // After message i the relay has taken i + 1 numbers and the "ping": at i = 19 that is
            // 21, or i + 2. The target is read meanwhile, so its buffer stays short too.
            while (relay.counts(ImpairmentRelay::ToTarget).received < i + 2 && !guard.hasExpired())
                got += target.receiveAll(1);
            got += target.receiveAll(0);
        }
    }
    // Then until none waits out its delay or is held for a swap, and all it
    // forwarded has come.
    ImpairmentRelay::Counts counts;
    // Takes one snapshot of the counts for both conditions and leaves it in `counts` for the
    // checks after the loop. The "ping" was read before `got` began, hence forwarded - 1.
    auto settled = [&] {
        counts = relay.counts(ImpairmentRelay::ToTarget);
        return counts.delayed == 0 && got.size() == counts.forwarded - 1;
    };
    while (!settled() && !guard.hasExpired())
        got += target.receiveAll(5);
    EXPECT_EQ(counts.received, n + 1);
    // 200 lost of 1000, give or take 60. Chance alone spreads the number by about 13, so a relay
    // that keeps to its share stays well inside.
    EXPECT_NEAR(double(counts.lost), 0.2 * n, 0.06 * n);
    EXPECT_GT(counts.swapped, 0);
    EXPECT_EQ(got.size(), counts.forwarded - 1);
    int outOfOrder = 0;
    for (int i = 1; i < got.size(); ++i)
        outOfOrder += got[i].bytes.toInt() < got[i - 1].bytes.toInt();
    EXPECT_GT(outOfOrder, 0) << "delays of 0..20 ms reorder";

    relay.setSilent(true);
    program.sendTo("lost", QStringLiteral("127.0.0.1"), 5951);
    // The wait of 100 ms is longer than the largest delay of 20 ms, so a message that was merely
    // delayed would still arrive and fail this.
    EXPECT_FALSE(target.receive(&d, 100));
}
