#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>

// A log line that a peer's packets can cause over and over: at most one a
// second goes out, and the next that does tells how many were left out.
// Any thread; lock-free.
struct RzLogLimit
{
    std::atomic<qint64> last{0};
    std::atomic<qint64> skipped{0};

    // Whether text may go out at now (milliseconds of the replaceable clock);
    // when it may, *line is the text, with how many were left out since the
    // last line that went out.
    bool admit(qint64 now, const QString &text, QString *line)
    {
        qint64 previous = last.load();
        if ((previous != 0 && now - previous < 1000) || !last.compare_exchange_strong(previous, now)) {
            skipped.fetch_add(1);
            return false;
        }
        const qint64 leftOut = skipped.exchange(0);
        *line = leftOut > 0 ? text + QStringLiteral(" (%1 more not logged)").arg(leftOut) : text;
        return true;
    }
};
