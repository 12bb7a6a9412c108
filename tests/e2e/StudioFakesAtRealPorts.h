#pragma once

// A fake broker, relay and studio at the real ports on loopback, for runs of
// the whole program with its sockets shifted, and the login a user makes in
// the window's panel.

#include "app/RzMasterConnectView.h"
#include "gui/QGuiOnOffButton.h"
#include "tests/common/EventGuard.h"
#include "tests/fakes/BrokerServer.h"
#include "tests/fakes/FakePeers.h"
#include "tests/fakes/StudioStream.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// Makes a fake broker, relay and studio at the real ports on `at`. The ports
// may be held a while by another run of network tests on this machine: waits
// for them within the event guard; false when one stayed taken.
inline bool bindStudioFakes(const QString &at, std::unique_ptr<fake::BrokerServer> &broker,
                            std::unique_ptr<fake::UdpPeer> &relay, std::unique_ptr<fake::StudioStream> &studio)
{
    auto bound = [&] { return broker->isBound() && relay->isBound() && studio->isBound(); };
    QElapsedTimer waiting;
    waiting.start();
    do {
        studio.reset();
        relay.reset();
        broker.reset();
        broker = std::make_unique<fake::BrokerServer>(at);
        relay = std::make_unique<fake::UdpPeer>(at, fake::kRelayPort);
        studio = std::make_unique<fake::StudioStream>(at, fake::kStudioPublicPort,
                                                      [] { return QDateTime::currentMSecsSinceEpoch(); });
        if (bound())
            return true;
        QTest::qSleep(200);
    } while (waiting.elapsed() < rig::kEventGuardMs);
    return false;
}

// Types the name (unless the panel shows one already) and the key into the
// login panel and clicks its switch, as a user does; then waits until it
// shows the connection.
inline void logInThroughThePanel(RzMasterConnectView *panel, const QByteArray &userName, const QString &key)
{
    const QList<QLineEdit *> fields = panel->findChildren<QLineEdit *>();
    auto *button = panel->findChild<QGuiOnOffButton *>();
    ASSERT_GE(fields.size(), 2) << "the login panel has no name and key fields";
    ASSERT_NE(button, nullptr) << "the login panel has no switch";
    if (fields[0]->text().isEmpty())
        QTest::keyClicks(fields[0], QString::fromLatin1(userName));
    fields[1]->setFocus();
    QTest::keyClicks(fields[1], key);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->connectedShown(); }, rig::kEventGuardMs))
        << "not connected; status: " << panel->statusText().toStdString();
}
