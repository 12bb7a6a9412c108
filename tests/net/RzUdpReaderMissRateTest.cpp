// Misses per second of the reassembler: the messages given up in the last
// whole second.

#include "net/IUdpDataReader.h"
#include "net/RzHostAddress.h"
#include "net/RzUdpReader.h"

#include "../common/FakeClock.h"

#include <QtEndian>
#include <gtest/gtest.h>

namespace {

class NullReader : public IUdpDataReader
{
public:
    void receiveMessage(const char *, int, const RzHostAddress &) override {}
};

class MissRate : public ::testing::Test
{
protected:
    // The first of two fragments of a new message (written from the wire
    // layout: marker 0xB7, flags, size, id, offset, send time, token).
    void startMessage()
    {
        char datagram[20] = {};
        datagram[0] = char(0xB7);
        qToLittleEndian<quint16>(20, datagram + 2);
        qToLittleEndian<quint16>(nextId++, datagram + 4);
        reader.receive(datagram, int(sizeof datagram), RzHostAddress());
    }
    qint64 rate() const { return reader.statistics().missesPerSecond; }

    FakeClock clock;
    NullReader sink;
    RzUdpReader reader{&sink};
    quint16 nextId = 1;
};

TEST_F(MissRate, CountsTheLastWholeSecondOnly)
{
    EXPECT_EQ(rate(), 0);
    for (int i = 0; i < 9; ++i)
        startMessage(); // incomplete: given up once they outlive the time-out
    clock.advance(1001);
    // Each new message gives up one message that outlived the time-out.
    for (int i = 0; i < 6; ++i)
        startMessage();
    EXPECT_EQ(reader.statistics().timeouts, 6);
    EXPECT_EQ(rate(), 0); // the second is not over yet
    clock.advance(999);
    EXPECT_EQ(rate(), 0);
    clock.advance(1);
    EXPECT_EQ(rate(), 6);
    // Misses of the next second: until it is over, the last whole second
    // still shows.
    for (int i = 0; i < 3; ++i)
        startMessage();
    EXPECT_EQ(reader.statistics().timeouts, 9);
    EXPECT_EQ(rate(), 6);
    clock.advance(1000);
    EXPECT_EQ(rate(), 3);
    // A quiet second after that: nothing.
    clock.advance(1000);
    EXPECT_EQ(rate(), 0);
    // After a quiet second, a miss starts a new window.
    clock.advance(5000);
    startMessage(); // gives up one of the six started a while ago
    EXPECT_EQ(rate(), 0);
    clock.advance(1000);
    EXPECT_EQ(rate(), 1);
    reader.resetStatistics();
    EXPECT_EQ(rate(), 0);
    EXPECT_EQ(reader.statistics().timeouts, 0);
    EXPECT_EQ(reader.statistics().sequenceInconsistencies, 0);
    EXPECT_EQ(reader.statistics().resent, 0);
}

} // namespace
