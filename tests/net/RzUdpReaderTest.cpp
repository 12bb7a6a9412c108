#include "net/IUdpDataReader.h"
#include "net/RzHostAddress.h"
#include "net/RzUdpReader.h"

#include "tests/net/FakePeers.h"
#include "tests/common/FakeClock.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

using fake::wire::Fragment;

// The content every test message carries: a function of its id and position.
QByteArray messageBytes(quint16 id, int length)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i)
        bytes[i] = char((id * 31 + i * 7 + (i >> 8)) & 0xFF);
    return bytes;
}

class RecordingReader : public IUdpDataReader
{
public:
    struct Message
    {
        QByteArray bytes;
        QString sender;
    };
    void receiveMessage(const char *data, int length, const RzHostAddress &sender) override
    {
        messages.push_back({QByteArray(data, length), sender.address() + ':' + QString::number(sender.port())});
    }
    void receiveError(int code) override { receiveErrors.push_back(code); }
    void transmitError(int code) override { transmitErrors.push_back(code); }

    std::vector<Message> messages;
    std::vector<int> receiveErrors;
    std::vector<int> transmitErrors;
};

// One step of a script: a fragment of message `id` (fragment index `index`
// of the message cut into 496-byte pieces), or a clock advance.
struct Step
{
    enum Kind { Piece, Advance, Raw } kind = Piece;
    quint16 id = 0;
    int length = 0; // message length
    int index = 0;  // fragment index
    quint8 extraFlags = 0;
    qint64 ms = 0;
    QByteArray raw;
};

Step piece(quint16 id, int length, int index, quint8 extraFlags = 0)
{
    Step s;
    s.kind = Step::Piece;
    s.id = id;
    s.length = length;
    s.index = index;
    s.extraFlags = extraFlags;
    return s;
}
Step whole(quint16 id, int length = 100) { return piece(id, length, -1); }
Step advance(qint64 ms)
{
    Step s;
    s.kind = Step::Advance;
    s.ms = ms;
    return s;
}
Step raw(const Fragment &f)
{
    Step s;
    s.kind = Step::Raw;
    s.raw = fake::wire::encodeFragment(f);
    return s;
}

struct Script
{
    const char *name;
    std::vector<Step> steps;
    std::vector<quint16> delivered; // ids, in order
    qint64 timeouts;
    std::vector<int> errors;
    int pending;
};

class Reassembly : public ::testing::Test
{
protected:
    FakeClock clock;
    RecordingReader reader;
    RzUdpReader udp{&reader};
    const RzHostAddress studio{QStringLiteral("10.0.0.7"), 4000, QString()};

    void feed(const QByteArray &datagram) { udp.receive(datagram.constData(), datagram.size(), studio); }

    void run(const Step &step)
    {
        if (step.kind == Step::Advance) {
            clock.advance(step.ms);
            return;
        }
        if (step.kind == Step::Raw) {
            feed(step.raw);
            return;
        }
        const QList<QByteArray> pieces
            = fake::wire::cutMessage(messageBytes(step.id, step.length), step.id, step.extraFlags);
        if (step.index < 0) {
            for (const QByteArray &d : pieces)
                feed(d);
        } else {
            ASSERT_LT(step.index, pieces.size());
            feed(pieces.at(step.index));
        }
    }
};

} // namespace

TEST_F(Reassembly, FragmentScripts)
{
    const Fragment empty16 = [] {
        Fragment f;
        f.id = 2;
        f.offset = 0;
        return f;
    }();
    const Fragment pastEnd = [] {
        Fragment f;
        f.id = 3;
        f.flags = 0x01;
        f.offset = 65500;
        f.payload = QByteArray(100, 'x');
        return f;
    }();
    const Fragment endsAt65536 = [] {
        Fragment f;
        f.id = 3;
        f.flags = 0x01;
        f.offset = 65440;
        f.payload = QByteArray(96, 'x');
        return f;
    }();

    const std::vector<Script> scripts = {
        {"single fragments in order", {whole(1), whole(2), whole(3)}, {1, 2, 3}, 0, {}, 0},
        {"three fragments in order", {piece(5, 1200, 0), piece(5, 1200, 1), piece(5, 1200, 2)}, {5}, 0, {}, 0},
        {"shuffled", {piece(5, 1200, 2), piece(5, 1200, 0), piece(5, 1200, 1)}, {5}, 0, {}, 0},
        {"duplicates", {piece(5, 1200, 0), piece(5, 1200, 0), piece(5, 1200, 2), piece(5, 1200, 2),
                        piece(5, 1200, 1)}, {5}, 0, {}, 0},
        {"two messages interleaved", {piece(7, 600, 0), piece(8, 600, 0), piece(7, 600, 1), piece(8, 600, 1)},
         {7, 8}, 0, {}, 0},
        // Without a last id the first complete message goes out; 7 then no longer qualifies.
        {"later id completes first", {piece(7, 600, 0), piece(8, 600, 0), piece(8, 600, 1), piece(7, 600, 1)},
         {8}, 0, {}, 1},
        // 4 goes out while 5 is pending; a fragment of 5 is lost; 6 and 7 wait.
        // A new message more than 1000 ms after 5 began drops 5 alone; 6 and 7 follow at once.
        {"lost fragment", {piece(4, 600, 0), piece(5, 600, 0), piece(4, 600, 1), whole(6), whole(7),
                           advance(1001), whole(8)}, {4, 6, 7, 8}, 1, {}, 0},
        {"no time-out without a new message", {piece(4, 600, 0), piece(5, 600, 0), piece(4, 600, 1), whole(6),
                                               advance(5000), piece(5, 600, 0), piece(6, 100, 0)},
         {4}, 0, {}, 2},
        {"not yet expired at 1000 ms", {piece(4, 600, 0), piece(5, 600, 0), piece(4, 600, 1), whole(6),
                                        advance(1000), whole(7)}, {4}, 0, {}, 3},
        // 6 completes before 5, no last id known: 6 first; 5 then never
        // qualifies; 7 still goes out; 5 is dropped after its time-out.
        {"5-6-7", {piece(5, 600, 0), whole(6), whole(7), piece(5, 600, 1), advance(1001), whole(8)},
         {6, 7, 8}, 1, {}, 0},
        // 6 is lost whole, 5 partly: after the time-out 5 is dropped; 7
        // (complete, beyond the gap) goes out at the next sweep, then 8.
        {"gap given up", {piece(4, 600, 0), piece(5, 600, 0), piece(4, 600, 1), whole(7), advance(1001), whole(8),
                          whole(9)}, {4, 7, 8, 9}, 1, {}, 0},
        {"same id as the last one is delivered again", {piece(4, 600, 0), whole(3), whole(3)}, {3, 3}, 0, {}, 1},
        {"reset empties the reader first", {piece(4, 600, 0), whole(9, 100), piece(9, 100, 0, 0x02), piece(4, 600, 1)},
         {9, 9}, 0, {}, 1},
        {"multi-fragment reset message never completes", {piece(1, 600, 0, 0x02), piece(1, 600, 1, 0x02)}, {}, 0, {}, 1},
        {"16-byte fragment empties its slot", {piece(2, 600, 0), raw(empty16), piece(2, 600, 1)}, {}, 0, {}, 2},
        {"offset past 65535", {raw(pastEnd)}, {}, 0, {}, 1},
        {"end exactly 65536", {raw(endsAt65536)}, {}, 0, {}, 1},
        {"65535 bytes", {whole(1, 65535)}, {1}, 0, {}, 0},
        {"65536 bytes never complete", {whole(1, 65536)}, {}, 0, {}, 1},
        {"id wraps from 65535 to 0", {piece(65534, 600, 0), piece(65535, 600, 0), piece(65534, 600, 1), whole(0),
                                       piece(65535, 600, 1)}, {65534, 65535, 0}, 0, {}, 0},
    };

    for (const Script &script : scripts) {
        SCOPED_TRACE(script.name);
        reader = RecordingReader();
        udp.flush();
        udp.resetStatistics();
        for (const Step &step : script.steps)
            run(step);
        std::vector<quint16> ids;
        for (const auto &m : reader.messages) {
            ASSERT_GE(m.bytes.size(), 1);
            EXPECT_EQ(m.sender, QStringLiteral("10.0.0.7:4000"));
            // Every delivered message is some message's exact bytes.
            const quint16 id = [&] {
                for (const Step &s : script.steps)
                    if (s.kind == Step::Piece && messageBytes(s.id, s.length) == m.bytes)
                        return s.id;
                return quint16(0xFFFF);
            }();
            ids.push_back(id);
        }
        EXPECT_EQ(ids, script.delivered);
        EXPECT_EQ(udp.statistics().timeouts, script.timeouts);
        EXPECT_EQ(udp.statistics().delivered, qint64(script.delivered.size()));
        EXPECT_EQ(reader.receiveErrors, script.errors);
        EXPECT_EQ(udp.pendingCount(), script.pending);
    }
}

TEST_F(Reassembly, The258thPendingMessageEmptiesTheReader)
{
    for (quint16 id = 1; id <= 257; ++id)
        run(piece(id, 600, 0));
    EXPECT_EQ(udp.pendingCount(), 257);
    EXPECT_TRUE(reader.receiveErrors.empty());
    run(piece(258, 600, 0));
    EXPECT_EQ(reader.receiveErrors, std::vector<int>{3});
    EXPECT_EQ(udp.pendingCount(), 1);
    run(piece(258, 600, 1));
    ASSERT_EQ(reader.messages.size(), 1u);
    EXPECT_EQ(reader.messages[0].bytes, messageBytes(258, 600));
    EXPECT_EQ(udp.statistics().receiveErrors, 1);
}

// A stray message with the sender's token and a far id (the flood sends
// them through the studio's own socket: nothing tells them apart) becomes
// the last id while a message of the sender waits for a lost fragment. The
// sender's own messages then all lie behind the last id: each must not be
// dropped after its wait for ever after, or the stream never comes back
// while messages keep arriving. Delivery goes on one time-out later.
TEST_F(Reassembly, StrayFarIdDoesNotStallTheSendersStream)
{
    run(whole(100));
    run(piece(101, 600, 0)); // its second fragment is lost
    run(whole(20060));       // the stray, delivered: no last id was known
    ASSERT_EQ(udp.lastId(), 20060);
    // The sender goes on with 102, 103... every 20 ms for 4 s.
    std::vector<quint16> sent;
    for (quint16 id = 102; id < 302; ++id) {
        run(whole(id));
        sent.push_back(id);
        clock.advance(20);
    }
    std::vector<quint16> delivered;
    for (const auto &m : reader.messages) {
        for (quint16 id : sent)
            if (m.bytes == messageBytes(id, 100)) {
                delivered.push_back(id);
                break;
            }
    }
    // 102 waited one time-out and was dropped; everything after it came
    // through, in order, each once, and nothing is left waiting.
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.front(), 103);
    EXPECT_EQ(delivered.back(), 301);
    for (size_t i = 1; i < delivered.size(); ++i)
        EXPECT_EQ(delivered[i], delivered[i - 1] + 1);
    EXPECT_EQ(udp.pendingCount(), 0);
}

TEST_F(Reassembly, MalformedFragmentsAreDroppedWithError2)
{
    const QByteArray good = fake::wire::cutMessage(messageBytes(1, 50), 1).value(0);
    QByteArray badMarker = good;
    badMarker[0] = char(0xB6);
    QByteArray connection = good;
    connection[1] = char(0x09);
    const QByteArray shortSize = fake::wire::encodeFragment(Fragment{0xB7, 1, 0, 1, 0, 0, 0, QByteArray(10, 'a')}, 20);
    const QByteArray tooLong = fake::wire::encodeFragment(Fragment{0xB7, 1, 0, 1, 0, 0, 0, QByteArray(497, 'a')});
    for (const QByteArray &bad : {badMarker, connection, shortSize, tooLong, good.left(15), QByteArray()})
        feed(bad);
    EXPECT_EQ(reader.receiveErrors, std::vector<int>(6, 2));
    EXPECT_TRUE(reader.messages.empty());
    EXPECT_EQ(udp.pendingCount(), 0);
    feed(good);
    EXPECT_EQ(reader.messages.size(), 1u);
}

TEST(RzUdpReaderOrder, SerialOrderOfIds)
{
    const struct
    {
        int a, b;
        bool follows;
    } cases[] = {
        {2, 1, true},   {1, 2, false},      {0, 65535, true},    {65535, 0, false}, {32767, 0, false},
        {0, 32767, false}, {32766, 0, true}, {5, 5, false},      {40000, 7000, false}, {7000, 40000, true}, {40000, 7300, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RzUdpReader::follows(c.a, c.b), c.follows) << c.a << " after " << c.b;
}
