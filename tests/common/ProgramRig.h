#pragma once

// Starting the built program as a user would, in a fresh home folder, on the
// virtual sound devices and the offscreen platform, and ending it as the
// desktop does. Shared by the program's tests and the end-to-end suite.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>
#include <gtest/gtest.h>

#include "tests/common/EventGuard.h"
#include "tests/common/PromisedTime.h"

namespace rig {

// The built program beside the test binaries' folder.
inline QString programPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../app/rozivozod");
}

inline QString settingsPath(const QString &home)
{
    return home + QStringLiteral("/.config/Orbelline/Duolane Rozivozod.conf");
}

// A fresh user: the home folder is `home`, nothing of the caller's
// configuration folder is seen, virtual sound devices with the output
// recorded to home/out.wav, no display.
inline QProcessEnvironment programEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("XDG_CACHE_HOME"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("RZ_AUDIO_BACKEND"), QStringLiteral("virtual"));
    env.insert(QStringLiteral("RZ_VIRTUAL_OUTPUT"), QStringLiteral("wav:") + home + QStringLiteral("/out.wav"));
    return env;
}

// The program's start-up run in a child test process against fakes on the
// real ports: its own sockets moved up by `shift`, virtual devices with a
// tone at the microphone, the virtual camera, no display.
inline QProcessEnvironment childRunEnvironment(int shift)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("RZ_NET_LOCAL_PORT_SHIFT"), QString::number(shift));
    env.insert(QStringLiteral("RZ_AUDIO_BACKEND"), QStringLiteral("virtual"));
    env.insert(QStringLiteral("RZ_VIDEO_BACKEND"), QStringLiteral("virtual"));
    env.insert(QStringLiteral("RZ_VIRTUAL_INPUT"), QStringLiteral("sine:1000:-6"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// Settings that point a user's program at a broker and relay at `peers`,
// with the account password and the name in the login panel, and the
// privacy notice already seen.
inline QByteArray loginSettings(const QByteArray &peers, const QByteArray &password, const QByteArray &userName)
{
    return "[net]\n"
           "brokerHost=" + peers + "\n"
           "relayAddress=" + peers + "\n"
           "accountPassword=" + password + "\n"
           "userName=" + userName + "\n"
           "\n[view]\n"
           "showInformationPrivacy=No\n";
}

// Reads the process's error output until it holds text or the deadline passes.
inline bool waitForError(QProcess &process, QByteArray &seen, const QByteArray &text, int ms)
{
    QDeadlineTimer deadline(ms);
    process.setReadChannel(QProcess::StandardError);
    while (!seen.contains(text)) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        seen += process.readAllStandardError();
    }
    return true;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Waits until the program's main loop serves its window: the raise socket
// in its runtime folder is there once the window exists, and the main thread
// answers a request it does not know by closing the connection. A signal
// sent before then finds the program still starting up, which takes as long
// as the machine makes it. `guardMs` only bounds a program that never gets
// there.
inline bool waitUntilServing(QProcess &program, int guardMs = kEventGuardMs)
{
    const QString folder = program.processEnvironment().value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (folder.isEmpty())
        return false;
    const QString path = folder + QStringLiteral("/rozivozod.socket");
    QDeadlineTimer deadline(guardMs);
    while (!deadline.hasExpired() && program.state() == QProcess::Running) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(100)) {
            QThread::msleep(2); // not listening yet
            continue;
        }
        socket.write("ready?"); // as long as a request, and none
        socket.flush();
        while (socket.state() != QLocalSocket::UnconnectedState && !deadline.hasExpired())
            socket.waitForDisconnected(100);
        return socket.state() == QLocalSocket::UnconnectedState;
    }
    return false;
}

// Ends a running program with SIGTERM, once it serves its window, and checks
// the clean end (exit 0) within the `ms` it promises.
inline void terminateCleanly(QProcess &program, QByteArray &errors, int ms = 5000)
{
    ASSERT_TRUE(waitUntilServing(program)) << "the program never served its window";
    ms = promisedMs(ms);
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(ms)) << "no end within " << ms << " ms";
    errors += program.readAllStandardError();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors.constData();
    EXPECT_EQ(program.exitCode(), 0) << errors.constData();
}

} // namespace rig
