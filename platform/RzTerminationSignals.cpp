/*
 * Carries signals from an async handler to Qt code through a pipe. onSignal writes the signal
 * number as one byte, and readPipe drains the other end in the event loop, emitting once per byte.
 * The pipe and saved actions are process-wide, and g_taken lets one object at a time own them.
 * installHandlers may run earlier; the constructor's own call then finds the existing pipe.
 */
#include "platform/RzTerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kSignalCount = int(sizeof(kSignals) / sizeof(kSignals[0]));

int g_pipe[2] = {-1, -1};
bool g_handlersInstalled = false; // main thread only
std::atomic<bool> g_taken{false};
struct sigaction g_previous[kSignalCount];
bool g_ignored[kSignalCount] = {};

// Async-signal-safe: one write of one byte, errno preserved.
void onSignal(int signalNumber)
{
    // The interrupted code may be about to read errno, so a failed write must not change it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    ssize_t rc;
    do {
        rc = ::write(g_pipe[1], &byte, 1);
    } while (rc < 0 && errno == EINTR);
    errno = savedErrno;
}

} // namespace

bool RzTerminationSignals::installHandlers()
{
    if (g_handlersInstalled)
        return true;
    // Non-blocking at both ends: the handler cannot stall on a full pipe, and readPipe gets EAGAIN
    // once it is empty.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) {
        ::sigaction(kSignals[i], nullptr, &g_previous[i]);
        // An ignored signal was meant to be ignored by whoever started us.
        g_ignored[i] = g_previous[i].sa_handler == SIG_IGN;
        if (!g_ignored[i])
            ::sigaction(kSignals[i], &action, nullptr);
    }
    g_handlersInstalled = true;
    return true;
}

void RzTerminationSignals::removeHandlers()
{
    if (!g_handlersInstalled || g_taken.load())
        return;
    // The former actions return before the pipe closes, so a later signal does not reach onSignal
    // without a descriptor.
    for (int i = 0; i < kSignalCount; ++i) {
        if (!g_ignored[i])
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
        g_ignored[i] = false;
    }
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_handlersInstalled = false;
}

bool RzTerminationSignals::wasIgnored(int signalNumber)
{
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == signalNumber)
            return g_handlersInstalled && g_ignored[i];
    return false;
}

RzTerminationSignals::RzTerminationSignals(QObject *parent) : QObject(parent)
{
    // The exchange tests and claims in one step; a second object finds true and stays uninstalled.
    if (g_taken.exchange(true))
        return;
    if (!installHandlers()) {
        g_taken.store(false);
        return;
    }
    // Bytes written before this point wait in the pipe; the notifier sees
    // them as soon as the event loop runs.
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &RzTerminationSignals::readPipe);
    m_installed = true;
}

RzTerminationSignals::~RzTerminationSignals()
{
    if (!m_installed)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    // Cleared before removeHandlers, which otherwise returns at once and leaves the handlers in
    // place.
    g_taken.store(false);
    removeHandlers();
}

void RzTerminationSignals::readPipe()
{
    unsigned char bytes[16];
    for (;;) {
        // With 20 bytes waiting, the reads return 16, then 4, then -1 with EAGAIN, which ends the
        // loop.
        const ssize_t n = ::read(g_pipe[0], bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            emit terminationRequested(int(bytes[i]));
    }
}
