// The connection statistics view over a media socket's message layer, with
// a stepped clock and recorded boxes.

#include "LoginPanelSupport.h"

#include "../common/FakeClock.h"

#include "app/RzNetStatisticsView.h"
#include "gui/QColorMeter.h"
#include "net/IRzMediaPacketSink.h"
#include "tests/common/NullPacketSink.h"
#include "net/RzMediaSocket.h"
#include "net/RzUdpServer.h"

#include <QLabel>
#include <QtEndian>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Drives the statistics view by hand: a fake receive side supplies buffer fills and a media
// socket, a recording socket takes in datagrams and counted errors, and a stepped clock decides
// when messages time out. Each test sets up traffic, calls refresh() itself and then reads the
// text label, the bars or the recorded message boxes. The helper missMessages() also moves the
// clock, so the time it takes counts towards the warning interval.
class FakeReceiveSide : public RzNetStatisticsSource
{
public:
    RzMediaSocket *socket = nullptr;
    double audioFill = 0.25;
    double videoFill = 0.5;
    RzMediaSocket *mediaSocket() override { return socket; }
    double audioTimeBufferFill() override { return audioFill; }
    double videoTimeBufferFill() override { return videoFill; }
};

class StatisticsViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        socket = std::make_unique<RecordingMediaSocket>();
        side = new FakeReceiveSide;
        side->socket = socket.get();
        view = std::make_unique<RzNetStatisticsView>(nullptr, side);
    }
    void TearDown() override
    {
        // The view goes first because it refers to the side, and the side to the socket. A test
        // may already have deleted the side; the QPointer is then null and the delete does
        // nothing.
        view.reset();
        delete side.data();
        socket.reset();
    }

    // One fragment (16-byte header, 4 payload bytes, not the last) of a new
    // message: it stays incomplete.
    void startMessage()
    {
        // The length field at offset 2 holds the full 20 bytes, header included, and the id at
        // offset 4 is new on each call, so no two fragments join into one message.
        char datagram[20] = {};
        datagram[0] = char(0xB7);
        qToLittleEndian<quint16>(20, datagram + 2);
        qToLittleEndian<quint16>(m_nextId++, datagram + 4);
        socket->udpServer()->receive(datagram, int(sizeof datagram), RzHostAddress());
    }

    // n messages given up at once; one second later they are the last whole
    // second's misses.
    void missMessages(int n)
    {
        // With n = 4, ids 1 to 4 grow 1001 ms old and are given up as ids 5 to 8 arrive. The
        // closing flush drops 5 to 8 uncounted, which leaves exactly 4 misses. One call moves the
        // clock by 2001 ms.
        RzUdpServer *server = socket->udpServer();
        server->flush();
        for (int i = 0; i < n; ++i)
            startMessage();
        clock.advance(1001);
        for (int i = 0; i < n; ++i)
            startMessage(); // each expires one message that outlived the time-out
        server->flush();
        clock.advance(1000);
    }

    // Declared first, so it is in place before SetUp builds the socket and the view, and outlives
    // both.
    FakeClock clock;
    BoxRecorder boxes;
    std::unique_ptr<RecordingMediaSocket> socket;
    // Doesn't own the side, but turns null when a test deletes it.
    QPointer<FakeReceiveSide> side;
    std::unique_ptr<RzNetStatisticsView> view;
    quint16 m_nextId = 1;
};

TEST_F(StatisticsViewTest, BarsAndTheirLabelsStandBelowTheText)
{
    EXPECT_EQ(view->textLabel()->geometry(), QRect(0, 0, 300, 60));
    // In bar order, as the loop pairs names[i] with bar(i); it needs an entry for each bar.
    const char *names[] = {"audioTimeBuffer", "videoTimeBuffer", "audioTransmit", "writeAudio", "writeOther"};
    const QList<QLabel *> labels = view->findChildren<QLabel *>();
    for (int i = 0; i < RzNetStatisticsView::BarCount; ++i) {
        // Bars are 20 high at a step of 24: bar 0 starts at 64, 4 below the text, and bar 4 at
        // 160. Each label shares its bar's rectangle.
        const QRect expected(0, 64 + 24 * i, 300, 20);
        ASSERT_NE(view->bar(i), nullptr);
        EXPECT_EQ(view->bar(i)->geometry(), expected);
        int found = 0;
        for (QLabel *label : labels) {
            if (label->text() == QLatin1String(names[i])) {
                ++found;
                EXPECT_EQ(label->geometry(), expected);
            }
        }
        EXPECT_EQ(found, 1) << names[i];
    }
    EXPECT_EQ(view->bar(0)->colorFor(0.0), QColor(QStringLiteral("#008080")));
    EXPECT_EQ(view->bar(0)->colorFor(1.0), QColor(QStringLiteral("#ff0000")));
    EXPECT_NE(view->timerId(), 0);
    EXPECT_FALSE(view->warningsEnabled());
}

TEST_F(StatisticsViewTest, TextShowsTheCountersAndTheRatesInKilobits)
{
    RzUdpServer *server = socket->udpServer();
    for (int i = 0; i < 3; ++i)
        server->receiveError(7);
    for (int i = 0; i < 2; ++i)
        server->transmitError(7);
    missMessages(4);
    // This reading comes before the bytes are counted, so 5000 bytes and 100 ms lie between it and
    // the next one.
    socket->receiveRate();
    socket->countReceivedBytes(5000);
    clock.advance(100);
    // The clock stands still from here to the refresh, so the view is expected to show this same
    // rate, times 8 for bits.
    const quint64 receiveRate = socket->receiveRate();
    ASSERT_GT(receiveRate, 0u);
    view->refresh();
    EXPECT_EQ(view->textLabel()->text(),
              QStringLiteral("recv: 3 trns: 2\nmiss: 4 miss/sec: 4 incon: 0\nresent: 0\nTR: %1 RC: %2")
                  .arg(socket->sendRate() * 8)
                  .arg(receiveRate * 8));
    // The bars: the receive side's buffers and the socket's queues.
    EXPECT_DOUBLE_EQ(view->bar(0)->value(), 0.25);
    EXPECT_DOUBLE_EQ(view->bar(1)->value(), 0.5);
    EXPECT_DOUBLE_EQ(view->bar(2)->value(), 0.0);
    EXPECT_DOUBLE_EQ(view->bar(3)->value(), socket->audioQueue().fillLevel());
    EXPECT_DOUBLE_EQ(view->bar(4)->value(), socket->otherQueue().fillLevel());
}

TEST_F(StatisticsViewTest, ManyMissesResetTheCountersWhileNotConnected)
{
    struct Row
    {
        int misses;
        bool connected;
        bool reset;
    };
    // 9 and 10 lie on either side of the limit; at 10, only the unconnected row expects a reset.
    const Row rows[] = {{9, false, false}, {9, true, false}, {10, false, true}, {10, true, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.misses);
        // Rows that expect no reset leave their time-outs behind, which would add to the next
        // row's count.
        socket->udpServer()->resetStatistics();
        socket->setConnectedForTest(row.connected);
        missMessages(row.misses);
        ASSERT_EQ(socket->udpServer()->statistics().missesPerSecond, row.misses);
        view->refresh();
        EXPECT_EQ(socket->udpServer()->statistics().timeouts, row.reset ? 0 : row.misses);
        EXPECT_TRUE(boxes.texts().isEmpty()); // warnings are off
    }
}

TEST_F(StatisticsViewTest, WarningsComeAtMostEveryThirtySecondsWhileConnected)
{
    socket->setConnectedForTest(true);
    view->setWarningsEnabled(true);
    missMessages(9);
    view->refresh();
    EXPECT_TRUE(boxes.texts().isEmpty());

    int refreshesInBox = 0;
    whileBoxOpen() = [&] {
        ++refreshesInBox;
        view->refresh(); // a refresh inside the box's own event loop
    };
    missMessages(10);
    view->refresh();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    // A second box opened from within the first would run this callback again and make it 2.
    EXPECT_EQ(refreshesInBox, 1);
    const RecordedBox &box = boxes.boxes().front();
    EXPECT_EQ(box.title, QStringLiteral("Network Quality Warning"));
    EXPECT_EQ(box.text, QStringLiteral("Bad connection quality.\nPlease reduce up/downstream rates."));
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.parent, view.get());

    // Refreshes that keep seeing many misses over the next 30 s: no box.
    for (int i = 0; i < 13; ++i) {
        // Each round takes 2001 ms, so the 13 rounds end 26013 ms after the box, still within the
        // 30 s.
        missMessages(12);
        view->refresh();
    }
    EXPECT_EQ(boxes.boxes().size(), 1u);
    clock.advance(30000);
    missMessages(12);
    view->refresh();
    EXPECT_EQ(boxes.boxes().size(), 2u);

    // Warnings off: none.
    view->setWarningsEnabled(false);
    // Well past the interval, so only the switch can hold the box back.
    clock.advance(60000);
    missMessages(12);
    view->refresh();
    EXPECT_EQ(boxes.boxes().size(), 2u);
}

TEST_F(StatisticsViewTest, WithoutAMessageLayerOnlyTheBarsChange)
{
    NullPacketSink sink;
    RzMediaSocket plain(&sink);
    side->socket = &plain;
    view->textLabel()->setText(QStringLiteral("kept"));
    side->audioFill = 0.75;
    view->refresh();
    EXPECT_EQ(view->textLabel()->text(), QStringLiteral("kept"));
    EXPECT_DOUBLE_EQ(view->bar(0)->value(), 0.75);
    EXPECT_DOUBLE_EQ(view->bar(1)->value(), 0.5);
    // plain is destroyed when this body ends, before TearDown, so the side must not keep pointing
    // to it.
    side->socket = socket.get();
}

TEST_F(StatisticsViewTest, WithoutReceiveSideOrMediaSocketNothingChanges)
{
    view->textLabel()->setText(QStringLiteral("kept"));
    side->socket = nullptr;
    view->refresh();
    EXPECT_EQ(view->textLabel()->text(), QStringLiteral("kept"));
    // The side still offers 0.25, but without a socket even the buffer bars stay untouched.
    EXPECT_DOUBLE_EQ(view->bar(0)->value(), 0.0);
    delete side.data();
    view->refresh();
    EXPECT_EQ(view->textLabel()->text(), QStringLiteral("kept"));
    EXPECT_DOUBLE_EQ(view->bar(0)->value(), 0.0);
}

} // namespace
