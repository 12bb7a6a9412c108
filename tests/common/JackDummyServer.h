#pragma once

// A JACK server on its dummy backend (no sound hardware), under a server name
// of its own so that no other server is touched; ended with the object. Start
// and stop it as often as a test needs: a stopped server comes back under the
// same name.

#include <QCoreApplication>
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

    // Starts the server and returns once clients can connect (at most ~15 s).
    bool start()
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("jackd", {"-n", m_name, "--no-realtime", "-d", "dummy", "-r", QString::number(m_rate),
                                  "-p", QString::number(m_period)});
        if (!m_process.waitForStarted(5000))
            return false;
        QProcess wait;
        wait.start("jack_wait", {"-s", m_name, "-w", "-t", "10"});
        return wait.waitForFinished(15000) && wait.exitCode() == 0 && m_process.state() == QProcess::Running;
    }

    // Ends the server and returns once it is gone.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // What the server printed so far (for failure messages).
    QByteArray output() { return m_process.readAll(); }

private:
    QString m_name;
    int m_rate;
    int m_period;
    QProcess m_process;
};
