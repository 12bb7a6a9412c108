// The built program run once as a user starts it, watched only from outside:
// a fresh home, the virtual sound devices and camera, no display, and the
// fakes at the real broker, relay and studio ports on loopback while the
// program's own sockets are shifted. Before anyone logs in it sends nothing;
// SIGTERM ends it cleanly with its settings written.
#include "tests/common/ProgramRig.h"
#include "tests/fakes/FakePeers.h"

#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

const int kShift = 6000;

QString describe(const fake::Datagram &d, quint16 at)
{
    return QStringLiteral("%1 bytes from %2:%3 to port %4: %5")
        .arg(d.bytes.size())
        .arg(d.address)
        .arg(d.port)
        .arg(at)
        .arg(QString::fromLatin1(d.bytes.left(32).toHex(' ')));
}

} // namespace

TEST(ProgramBlackBox, SendsNothingBeforeALoginAndEndsCleanlyOnSigterm)
{
    ASSERT_TRUE(QFileInfo(rig::programPath()).isExecutable()) << rig::programPath().toStdString();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());

    // Everything the program could reach unconfigured: the broker on this
    // machine (its default), the relay, the announced port and a studio's
    // candidate ports.
    // Another run of network tests on this machine may hold these ports a
    // while: wait for them.
    std::vector<std::unique_ptr<fake::UdpPeer>> listeners;
    QString taken;
    QDeadlineTimer portsDeadline(rig::kEventGuardMs);
    do {
        listeners.clear();
        taken.clear();
        for (quint16 port : {fake::kBrokerPort, fake::kRelayPort, fake::kAnnouncedPort, fake::kStudioPrivatePort,
                             fake::kStudioPublicPort, quint16(fake::kStudioPublicPort + 1)}) {
            listeners.push_back(std::make_unique<fake::UdpPeer>(QStringLiteral("127.0.0.1"), port));
            if (!listeners.back()->isBound())
                taken += QString::number(port) + QLatin1Char(' ');
        }
        if (taken.isEmpty())
            break;
        QThread::msleep(200);
    } while (!portsDeadline.hasExpired());
    ASSERT_TRUE(taken.isEmpty()) << "ports taken for 60 s: " << taken.toStdString();

    QProcessEnvironment env = rig::programEnvironment(home.path());
    env.insert(QStringLiteral("RZ_NET_LOCAL_PORT_SHIFT"), QString::number(kShift));
    env.insert(QStringLiteral("RZ_VIDEO_BACKEND"), QStringLiteral("virtual"));
    env.insert(QStringLiteral("RZ_VIRTUAL_INPUT"), QStringLiteral("sine:1000:-6"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(rig::programPath(), QStringList());
    ASSERT_TRUE(program.waitForStarted(rig::kEventGuardMs));
    QByteArray errors;
    ASSERT_TRUE(rig::waitForError(program, errors, "Built-In Output out rate", rig::kEventGuardMs))
        << errors.constData();

    // A few seconds of a running program nobody logged in to.
    QStringList sent;
    fake::Datagram datagram;
    if (listeners.front()->receive(&datagram, 3000))
        sent << describe(datagram, listeners.front()->port());
    for (const auto &listener : listeners) {
        while (listener->receive(&datagram, 50))
            sent << describe(datagram, listener->port());
    }
    EXPECT_TRUE(sent.isEmpty()) << "sent before a login:\n" << sent.join('\n').toStdString();
    EXPECT_EQ(program.state(), QProcess::Running) << errors.constData();

    rig::terminateCleanly(program, errors); // its 5 s promise

    ASSERT_TRUE(QFileInfo::exists(rig::settingsPath(home.path()))) << "no settings written at the end";
    QSettings settings(rig::settingsPath(home.path()), QSettings::IniFormat);
    EXPECT_EQ(settings.value("audio/driver").toString(), QStringLiteral("Built-In Output"));
    // Broker, relay and password are the user's to set: the program only
    // reads them.
    for (const char *key : {"net/brokerHost", "net/relayAddress", "net/accountPassword"})
        EXPECT_FALSE(settings.contains(QLatin1String(key))) << key << " was written by the program";
}
