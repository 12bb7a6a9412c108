#pragma once

// A JACK server on its dummy backend (no sound hardware), under a server name
// of its own so that no other server is touched; ended with the object. Start
// and stop it as often as a test needs: a stopped server comes back under the
// same name.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

class JackDummyServer
{
public:
    // A name unique to this test process, with a tag telling tests apart.
    static QString uniqueName(const char *tag)
    {
        return QStringLiteral("rz%1%2").arg(QLatin1String(tag)).arg(QCoreApplication::applicationPid());
    }

    // Empty when jackd and jack_wait are installed, else why a test is skipped.
    static QString missingReason()
    {
        if (QStandardPaths::findExecutable("jackd").isEmpty() ||
            QStandardPaths::findExecutable("jack_wait").isEmpty())
            return QStringLiteral("jackd (Debian package jackd2) is not installed");
        return QString();
    }

    explicit JackDummyServer(const QString &name, int rate = 48000, int period = 256)
        : m_name(name), m_rate(rate), m_period(period)
    {
    }
    ~JackDummyServer() { stop(); }
    JackDummyServer(const JackDummyServer &) = delete;
    JackDummyServer &operator=(const JackDummyServer &) = delete;

    const QString &name() const { return m_name; }
    // The rate of the next start (a server started again at another rate).
    void setRate(int rate) { m_rate = rate; }

    // Starts the server and returns once clients can connect. A server that
    // ends at once (a loaded machine, a name still being released) is started
    // again, up to three times within 30 s.
    bool start()
    {
        QDeadlineTimer deadline(30000);
        int launches = 0;
        while (!deadline.hasExpired()) {
            if (m_process.state() == QProcess::NotRunning) {
                if (launches++ == 3)
                    break;
                if (m_process.isOpen())
                    m_log += m_process.readAll();
                m_process.setProcessChannelMode(QProcess::MergedChannels);
                m_process.start("jackd", {"-n", m_name, "--no-realtime", "-d", "dummy", "-r",
                                          QString::number(m_rate), "-p", QString::number(m_period)});
                if (!m_process.waitForStarted(5000))
                    continue;
            }
            QProcess wait;
            wait.setProcessChannelMode(QProcess::MergedChannels);
            wait.start("jack_wait", {"-s", m_name, "-w", "-t", "2"});
            const bool answered = wait.waitForFinished(10000) && wait.exitStatus() == QProcess::NormalExit &&
                                  wait.exitCode() == 0;
            if (answered && m_process.state() == QProcess::Running)
                return true;
            if (!answered)
                m_process.waitForFinished(100); // notices a server that ended
        }
        return false;
    }

    // Ends the server and returns once it is gone: false when it had to be
    // killed, not having ended within `withinMs` of being asked (its log may
    // then lack its last lines).
    bool stop(int withinMs = 5000)
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.terminate();
        if (m_process.waitForFinished(withinMs))
            return true;
        m_process.kill();
        m_process.waitForFinished(5000);
        return false;
    }

    // What the server printed so far.
    QByteArray output()
    {
        if (m_process.isOpen()) {
            while (m_process.state() == QProcess::Running && m_process.waitForReadyRead(0)) {
            }
            m_log += m_process.readAll();
        }
        return m_log;
    }

    // The cycles a stretch of a server's log says were missed: each xrun it
    // reports (a client that missed its cycle, or the dummy driver's own late
    // cycle), and each message it had to drop for want of room, as any of them
    // may have been one. Whole only in a log read once the server has ended,
    // which has every line the server's cycles left in its message queue.
    static int xrunsReported(const QByteArray &log)
    {
        int xruns = log.count("XRun");
        const QByteArray dropped = " message buffer overruns";
        for (int at = log.indexOf(dropped); at >= 0; at = log.indexOf(dropped, at + 1)) {
            const int from = log.lastIndexOf(' ', at - 1) + 1; // "WARNING: <n> message buffer overruns!"
            xruns += log.mid(from, at - from).toInt();
        }
        return xruns;
    }

private:
    QString m_name;
    int m_rate;
    int m_period;
    QProcess m_process;
    QByteArray m_log;
};
