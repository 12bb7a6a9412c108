// The login panel on the program's own media socket, with its own broker
// client and message layer, wired as the performer's window builds it,
// against a fake broker and two fake studios on loopback. The program's
// sockets bind port + 2000, so the fakes take the real ports.

#include "LoginPanelSupport.h"

#include "tests/common/EventGuard.h"
#include "tests/common/FakeClock.h"
#include "tests/common/ScopedState.h"
#include "tests/fakes/FakeMedia.h"
#include "tests/net/BrokerTestSupport.h"

#include "app/RzMasterConnectView.h"
#include "gui/QGuiOnOffButton.h"
#include "net/RzHostAddress.h"
#include "net/RzMediaSocket.h"
#include "net/RzNetConnect.h"
#include "net/RzUdpConnect.h"
#include "net/RzUdpServer.h"

#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace brokertest;
using WirePacket = fake::wire::BrokerPacket;

namespace {

const quint32 kStudioA = 0x7F000002; // 127.0.0.2
const quint32 kStudioB = 0x7F000003; // 127.0.0.3
const quint8 kEndSession = 6;
const quint8 kUnregister = 8;
const QString kConnecting = QStringLiteral("Logged in. Connecting...");
const QString kNotConnected = QStringLiteral("Not connected.");

// The performer's hellos a fake studio has read since the last look; every
// other datagram it had is dropped.
int takeHellos(fake::FakeStudio &studio)
{
    int count = 0;
    for (int i = 0; i < 3; ++i) {
        fake::Datagram d;
        while (studio.socket(i).receive(&d, 0)) {
            fake::wire::Fragment f;
            if (fake::wire::decodeFragment(d.bytes, &f) && fake::media::textOf(f.payload) == "hello version 28")
                ++count;
        }
    }
    return count;
}

// The login panel with the program's own socket, broker client and message
// layer, against the fake broker and studios A and B, with the clock held
// still: no attempt moves on to the relay or gives up, and no connection
// falls silent, while a test looks. The settings folder, the port shift and
// the box function are back as found when the test ends, however it ends.
class LoginPanelOnTheProgramsSocket : public ::testing::Test
{
protected:
    LoginPanelOnTheProgramsSocket()
        : settingsPath(settingsDir.path())
        , socket(static_cast<IRzMediaPacketReceiver *>(nullptr))
        , panel(&socket, nullptr, &statusLine, QStringLiteral("switch.png"), QStringLiteral("loginBack.png"),
                QStringLiteral("connectBack.png"))
    {
        panel.setAddresses(RzHostAddress(QStringLiteral("127.0.0.1"), fake::kBrokerPort, QString()),
                           RzHostAddress(QStringLiteral("127.0.0.1"), fake::kRelayPort, QString()),
                           fake::kAnnouncedPort);
        panel.show();
        broker.answer = [](const WirePacket &request) {
            if (request.type == 1)
                return QList<WirePacket>{reply(127, 1)};
            if (request.type == 2)
                return QList<WirePacket>{sessionId(kStudioA, 6000, 5000, "Studio A")};
            return QList<WirePacket>();
        };
    }

    // The performer logs in and the broker pairs studio A; while A is tried,
    // B's session replaces A's attempt and A's sockets close. A's answer,
    // which a socket thread was handing on as they closed, connects A all
    // the same. Returns with A's connection standing and B's session waiting
    // for its attempt, before the client's next tick: nothing but posted
    // work ran since B's session came.
    void connectTheReplacedAttempt()
    {
        ASSERT_TRUE(settingsDir.isValid());
        ASSERT_TRUE(broker.socket.isBound());
        ASSERT_TRUE(studioA.isBound());
        ASSERT_TRUE(studioB.isBound());
        client = socket.netConnect();
        layer = socket.udpServer();
        ASSERT_NE(client, nullptr);
        ASSERT_NE(layer, nullptr);

        // The performer logs in; the broker pairs studio A, and A is tried.
        panel.findChild<QLineEdit *>(QStringLiteral("nameField"))->setText(QStringLiteral("Ann"));
        panel.findChild<QLineEdit *>(QStringLiteral("keyField"))->setText(QStringLiteral("123 456"));
        QTest::mouseClick(panel.findChild<QGuiOnOffButton *>(QStringLiteral("loginSwitch")), Qt::LeftButton);
        ASSERT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
        ASSERT_EQ(panel.statusText().toStdString(), kConnecting.toStdString());
        int hellosToA = 0;
        ASSERT_TRUE(waitFor([&] {
            hellosToA += takeHellos(studioA);
            return hellosToA == 3; // one on each of A's candidates
        }));
        ASSERT_EQ(layer->peerSocketCount(), 3);

        // B's session replaces A's attempt: A's sockets close. Only the
        // posted work runs meanwhile (the broker's reply), no tick of the
        // client's.
        broker.push(sessionId(kStudioB, 6100, 5100, "Studio B"));
        ASSERT_TRUE(rig::eventually([&] { return layer->peerSocketCount() == 0; },
                                    [] { QCoreApplication::sendPostedEvents(); }));
        ASSERT_TRUE(client->hasWaitingSession());
        // A's answer that a socket thread was handing on as A's sockets
        // closed: the message layer delivers it, and A's connection stands
        // before the client's next tick.
        socket.receiveMessage(answer.constData(), answer.size(),
                              RzHostAddress(QStringLiteral("127.0.0.2"), 6000, QString()));
        ASSERT_TRUE(socket.isConnected());
    }

    QTemporaryDir settingsDir;
    rig::ScopedSettingsPath settingsPath;
    FakeClock clock;
    BoxRecorder boxes;
    // The program's sockets bind port + kShift while this lives.
    fake::ScopedPortShift shift{kShift};

    BrokerResponder broker;
    fake::FakeStudio studioA{{5000, 6000, 6001}, QStringLiteral("127.0.0.2")};
    fake::FakeStudio studioB{{5100, 6100, 6101}, QStringLiteral("127.0.0.3")};
    const QByteArray answer = fake::media::textPacket("hello ok version 28");

    RzMediaSocket socket;
    // Sized before the panel lays out its status text in it.
    struct StatusLine : QWidget
    {
        StatusLine() { setFixedSize(400, 20); }
    } statusLine;
    RzMasterConnectView panel;
    RzNetConnect *client = nullptr;
    RzUdpServer *layer = nullptr;
};

} // namespace

// The broker pairs studio B's session while the attempt to studio A runs,
// and A's answer, already let in as A's sockets closed, connects A. The
// broker client ends that connection, which nobody wants any more: the
// performer stays logged in, the panel says it is connecting, and B is tried
// and connected. When B, the wanted studio, ends its connection, the login
// ends with it as ever.
TEST_F(LoginPanelOnTheProgramsSocket, EndingTheReplacedAttemptsConnectionKeepsTheLoginAndTriesTheNewStudio)
{
    ASSERT_NO_FATAL_FAILURE(connectTheReplacedAttempt());

    // The client's tick ends A's connection. The login stands and B is
    // tried; a log-out would have sent the broker an unregister.
    ASSERT_TRUE(waitFor([&] { return !socket.isConnected(); }));
    int hellosToB = 0;
    ASSERT_TRUE(waitFor([&] {
        hellosToB += takeHellos(studioB);
        return hellosToB > 0 || broker.receivedTypes().contains(kUnregister);
    }));
    EXPECT_TRUE(client->isRegistered());
    EXPECT_EQ(panel.statusText().toStdString(), kConnecting.toStdString());
    ASSERT_FALSE(broker.receivedTypes().contains(kUnregister)) << "the performer was logged out";
    ASSERT_GT(hellosToB, 0) << "studio B was never tried";
    EXPECT_EQ(takeHellos(studioA), 0);

    // B answers: the panel shows B's connection.
    studioB.sendMessage(1, answer, 300);
    ASSERT_TRUE(waitFor([&] { return panel.statusText() == QStringLiteral("Connected to Studio B"); }))
        << panel.statusText().toStdString();
    EXPECT_TRUE(panel.connectedShown());
    EXPECT_FALSE(broker.receivedTypes().contains(kUnregister));

    // B ends the connection it was wanted for: the login ends with it.
    studioB.sendMessage(1, fake::media::textPacket("disconnect"), 301);
    ASSERT_TRUE(waitFor([&] { return broker.receivedTypes().contains(kUnregister); }));
    EXPECT_FALSE(socket.isConnected());
    EXPECT_FALSE(client->isRegistered());
    EXPECT_EQ(panel.statusText().toStdString(), kNotConnected.toStdString());
    EXPECT_FALSE(panel.connectedShown());
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
}

// The broker ends the session while the replaced attempt's connection stands
// and B's session waits: whatever connection stands, the end of the session
// is the end of the login. The connection ends, the performer unregisters
// and the panel says so; neither studio is tried any more.
TEST_F(LoginPanelOnTheProgramsSocket, TheBrokersEndOfTheSessionEndsTheLoginWhileTheReplacedAttemptsConnectionStands)
{
    ASSERT_NO_FATAL_FAILURE(connectTheReplacedAttempt());

    // Only posted work runs until the end of the session is handled: the
    // client's tick would end A's connection first.
    broker.push(reply(kEndSession, 0));
    ASSERT_TRUE(rig::eventually([&] { return !socket.isConnected(); }, [] { QCoreApplication::sendPostedEvents(); }));
    ASSERT_EQ(panel.statusText().toStdString(), kNotConnected.toStdString()) << "the login was kept";
    EXPECT_FALSE(client->isRegistered());
    EXPECT_FALSE(client->hasWaitingSession());
    EXPECT_FALSE(panel.connectedShown());
    ASSERT_TRUE(waitFor([&] { return broker.receivedTypes().contains(kUnregister); }));

    // The client's next tick tries nobody: no attempt, no candidate socket.
    auto *udpClient = dynamic_cast<RzUdpConnect *>(client);
    ASSERT_NE(udpClient, nullptr);
    udpClient->timerEvent(nullptr);
    EXPECT_FALSE(client->isConnecting());
    EXPECT_EQ(layer->peerSocketCount(), 0);
    EXPECT_EQ(panel.statusText().toStdString(), kNotConnected.toStdString());
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
}
