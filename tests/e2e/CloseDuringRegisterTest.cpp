// The user logs in and the window is closed (or SIGTERM comes) 0.1 s after
// the register has reached the broker, while the program still waits for
// the answer. The broker is a slow one: it has taken the registration but
// answers only once the run is over. A well-behaved performer ends every
// registration it may have made: the broker must receive the unregister
// before the program ends, the end must come within 1.5 s, and no box may
// show.
//
// The whole program as a user runs it: its entry function in a child process
// with a fresh home, the virtual sound devices and camera, its sockets
// shifted by 6000 so that the fake broker sits at the real port on loopback.
#include "app/BivaneArtView.h"
#include "app/RzMasterConnectView.h"
#include "foundation/RzUtilities.h"
#include "gui/QGuiOnOffButton.h"
#include "tests/app/OwnProcess.h"
#include "tests/common/ProgramRig.h"
#include "tests/common/PromisedTime.h"
#include "tests/e2e/ShippedStartUp.h"
#include "tests/fakes/BrokerServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>

#include <unistd.h>

namespace {

const int kShift = 6000;
const QString kAt = QStringLiteral("127.0.0.1");
const QByteArray kUserName = "Late Broker Performer";
const QByteArray kPassword = "late-broker-account";
const QString kKey = QStringLiteral("1357 2468");
const int kGenerous = rig::kEventGuardMs; // bounds only what does come
const quint8 kRegister = 1;
const quint8 kUnregister = 8;

struct CloseRun
{
    fake::BrokerServer *broker = nullptr;
    bool bySignal = false;
    bool closed = false;
    bool busyAtClose = false;
    QElapsedTimer sinceClose;
    QStringList boxes;
};

CloseRun *g_run = nullptr;

bool brokerHas(quint8 type)
{
    const std::vector<quint8> types = g_run->broker->types();
    return std::find(types.begin(), types.end(), type) != types.end();
}

void drive(QWidget *window)
{
    CloseRun &run = *g_run;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kGenerous)) << "the window was not shown";
    RzMasterConnectView *panel = window->findChild<RzMasterConnectView *>();
    ASSERT_NE(panel, nullptr) << "the performer's window has no login panel";
    const QList<QLineEdit *> fields = panel->findChildren<QLineEdit *>();
    auto *button = panel->findChild<QGuiOnOffButton *>();
    ASSERT_GE(fields.size(), 2) << "the login panel has no name and key fields";
    ASSERT_NE(button, nullptr) << "the login panel has no switch";
    if (fields[0]->text().isEmpty())
        QTest::keyClicks(fields[0], QString::fromLatin1(kUserName));
    fields[1]->setFocus();
    QTest::keyClicks(fields[1], kKey);

    // Runs inside the login's wait for the broker: once the register has
    // arrived there, 0.1 s later the close, as the user or the desktop does.
    auto *watch = new QTimer(window);
    watch->setInterval(5);
    QObject::connect(watch, &QTimer::timeout, window, [window, panel, watch] {
        if (!brokerHas(kRegister))
            return;
        watch->stop();
        QTimer::singleShot(100, window, [window, panel] {
            CloseRun &run = *g_run;
            run.busyAtClose = panel->isBusy();
            run.closed = true;
            run.sinceClose.start();
            if (run.bySignal)
                ::kill(::getpid(), SIGTERM);
            else
                window->close();
        });
    });
    watch->start();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    // Closed before the register left (it never does so): close anyway, and
    // the checks below say what went wrong.
    if (!run.closed)
        window->close();
}

RzGenericPlugView *createDrivenWindow(RzObject *parent)
{
    RzGenericPlugView *window = BivaneArtView::create(parent);
    QTimer::singleShot(0, window, [window] { drive(window); });
    return window;
}

int recordBox(const RzMessageBoxRequest &request)
{
    if (g_run != nullptr)
        g_run->boxes << request.title + QStringLiteral(": ") + request.text;
    return QMessageBox::Ok;
}

} // namespace

TEST(CloseDuringRegister, SlowBrokerIsToldTheUserIsGoneAndTheRunEndsPromptlyWithoutABox)
{
    // Each of the two rows waits for the broker's port, the window and the
    // unregistration, each wait bounded by the event guard.
    RZ_OWN_PROCESS_WITH(rig::childRunEnvironment(kShift), ownProcessLimitMs(2 * 3));
    QStandardPaths::setTestModeEnabled(false);
    const QString home = QDir::homePath();

    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "window closed");
        ASSERT_TRUE(rig::writeFile(rig::settingsPath(home), rig::loginSettings(kAt.toLatin1(), kPassword, kUserName)));

        // The real broker port on loopback may be held a while by another run
        // of network tests on this machine: wait for it.
        std::unique_ptr<fake::BrokerServer> broker;
        QElapsedTimer waitingForPort;
        waitingForPort.start();
        do {
            broker = std::make_unique<fake::BrokerServer>(kAt);
            if (broker->isBound())
                break;
            broker.reset();
            QTest::qSleep(200);
        } while (waitingForPort.elapsed() < rig::kEventGuardMs);
        ASSERT_TRUE(broker) << "the broker's port stayed taken for 60 s";
        broker->holdAnswersTo(kRegister);
        broker->start();

        CloseRun run;
        run.broker = broker.get();
        run.bySignal = bySignal;
        g_run = &run;
        const int exitCode = runShippedStartUp(&createDrivenWindow, &recordBox);
        const qint64 endedMs = run.sinceClose.isValid() ? run.sinceClose.elapsed() : -1;
        // The broker's answer comes only now, to a program that is gone. What
        // the program sent before its end is read before the broker stops.
        broker->releaseHeldAnswers();
        QDeadlineTimer reading(rig::kEventGuardMs);
        while (!brokerHas(kUnregister) && !reading.hasExpired())
            QTest::qSleep(10);
        broker->stop();
        g_run = nullptr;

        ASSERT_TRUE(run.closed) << "the register never reached the broker";
        EXPECT_TRUE(run.busyAtClose) << "the close came after the login's wait";
        EXPECT_EQ(exitCode, 0);
        std::printf("figure: the run ended after the close during the register wait (limit %lld) = %lld ms\n",
                    static_cast<long long>(rig::promisedMs(1500)), static_cast<long long>(endedMs));
        EXPECT_LE(endedMs, rig::promisedMs(1500)) << "the run took " << endedMs << " ms to end";
        for (const QString &box : run.boxes)
            ADD_FAILURE() << "box " << box.toStdString();

        const std::vector<fake::wire::BrokerPacket> received = broker->received();
        QStringList types;
        for (const fake::wire::BrokerPacket &packet : received)
            types << QString::number(packet.type);
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.front().type, kRegister) << types.join(' ').toStdString();
        const auto unregister = std::find_if(received.begin(), received.end(), [](const fake::wire::BrokerPacket &p) {
            return p.type == kUnregister;
        });
        ASSERT_NE(unregister, received.end()) << "the broker was never told; it received " << types.join(' ').toStdString();
        EXPECT_EQ(unregister->text1, kUserName);
        EXPECT_EQ(unregister->text2, kPassword);

        QSettings settings(rig::settingsPath(home), QSettings::IniFormat);
        EXPECT_EQ(settings.value("audio/driver").toString(), QStringLiteral("Built-In Output"));
    }
}
