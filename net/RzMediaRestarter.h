#pragma once

#include "foundation/RzEventThread.h"

#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <functional>

// Runs the media restarts a peer asks for (the audio sender, the video
// encoder, the media start of a handshake, a new audio bitrate) on a thread
// of its own, so that no request holds the thread that made it.
//
// Requests merge: a kind asked for while one of its kind is pending is
// taken into that one; asked for while one runs, it makes exactly one more
// run after it. However many arrive, at most one pass runs and one waits.
class RzMediaRestarter : public RzEventThread
{
    Q_OBJECT

public:
    // AudioBitrate re-opens the audio sender at the socket's audio bitrate.
    enum Kind { Audio = 1, Video = 2, MediaStart = 4, AudioBitrate = 8 };
    // Called on the restart thread with the kinds of one pass.
    using Work = std::function<void(int kinds)>;

    explicit RzMediaRestarter(Work work);
    ~RzMediaRestarter() override;

    // Any thread but the audio thread; never waits for a restart. False when
    // every kind asked for was already pending and the request merged into
    // it, and after stop(), which drops every later request.
    bool request(int kinds);
    // Drops what is pending, waits for a running pass to end (however long
    // it takes: its owner frees what the pass uses once this returns) and
    // ends the thread. The work may ask isStopping() to cut its pass short.
    void stop();
    // True from the start of stop(); any thread.
    bool isStopping() const { return m_stopping.load(); }

    // Passes run so far that included the kind.
    qint64 runs(Kind kind) const;
    // Requests of a kind that merged into a pending one.
    qint64 merged(Kind kind) const;
    // Waits (at most timeoutMs) until nothing is pending or running.
    bool waitUntilIdle(int timeoutMs);

protected:
    void run() override;

private:
    static int index(Kind kind);

    Work m_work;
    std::atomic<int> m_pending{0};
    std::atomic<qint64> m_runs[4] = {{0}, {0}, {0}, {0}};
    std::atomic<qint64> m_merged[4] = {{0}, {0}, {0}, {0}};
    QMutex m_idleMutex;
    QWaitCondition m_idleChanged;
    bool m_busy = false; // guarded by m_idleMutex: a pass runs or one is pending
    bool m_stopped = false; // guarded by m_idleMutex: requests are dropped
    std::atomic<bool> m_stopping{false};
};
