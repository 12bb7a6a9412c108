#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGHUP and SIGINT into a Qt signal on the main thread. The
// handler only writes the signal number into a pipe; a socket notifier reads
// it in the event loop and emits terminationRequested, so all real work runs
// outside the handler. One object per process; the previous handlers come
// back when it is destroyed.
//
// The handlers can be put in place before the application object exists
// (installHandlers): a signal that arrives during start-up waits in the pipe
// and is delivered once the object exists and the event loop runs. A signal
// that was ignored when the process started (nohup, a shell's background job)
// stays ignored.
class RzTerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit RzTerminationSignals(QObject *parent = nullptr);
    ~RzTerminationSignals() override;

    // False when the pipe or the handlers could not be set up (or another
    // object already has them); the signals then keep their former handling.
    bool isInstalled() const { return m_installed; }

    // Creates the pipe and puts the handlers in place, once per process, at
    // any time (also before the application object exists). True when they
    // are in place.
    static bool installHandlers();
    // Gives the signals their former handling back unless an object owns the
    // handlers.
    static void removeHandlers();
    // Whether the signal was ignored when the handlers were installed and so
    // was left ignored.
    static bool wasIgnored(int signalNumber);

signals:
    void terminationRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
};
