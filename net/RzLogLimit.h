#pragma once

#include <QtGlobal>

#include <atomic>

// A log line that a peer's packets can cause over and over: at most one a
// second goes out, and the next that does tells how many were left out.
// Any thread; lock-free.
struct RzLogLimit
{
    std::atomic<qint64> last{0};
    std::atomic<qint64> skipped{0};

    // Whether a line may go out at now (milliseconds of the replaceable
    // clock); when it may, *leftOut receives how many were left out since the
    // last one that went out.
    bool admit(qint64 now, qint64 *leftOut)
    {
        qint64 previous = last.load();
        if ((previous != 0 && now - previous < 1000) || !last.compare_exchange_strong(previous, now)) {
            skipped.fetch_add(1);
            return false;
        }
        *leftOut = skipped.exchange(0);
        return true;
    }
};
