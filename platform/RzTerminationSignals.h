#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGHUP and SIGINT into a Qt signal on the main thread. The
// handler only writes the signal number into a pipe; a socket notifier reads
// it in the event loop and emits terminationRequested, so all real work runs
// outside the handler. One object per process; the previous handlers come
// back when it is destroyed.
class RzTerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit RzTerminationSignals(QObject *parent = nullptr);
    ~RzTerminationSignals() override;

    // False when the pipe or the handlers could not be set up (or another
    // object already has them); the signals then keep their former handling.
    bool isInstalled() const { return m_installed; }

signals:
    void terminationRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
};
