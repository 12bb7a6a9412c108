#pragma once

// A settable millisecond clock for the tests of timers: while a FakeClock
// lives, RzReplaceableClock::now() returns its time. Starts far above 0, as a
// start time of 0 often means "none".

#include "foundation/RzReplaceableClock.h"

#include <atomic>

class FakeClock
{
public:
    explicit FakeClock(qint64 start = 1000000000)
    {
        time().store(start);
        m_readsBefore = readCount().load();
        m_previous = RzReplaceableClock::setSource(&FakeClock::read);
    }
    ~FakeClock() { RzReplaceableClock::setSource(m_previous); }
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;

    void set(qint64 ms) { time().store(ms); }
    void advance(qint64 ms) { time().fetch_add(ms); }
    qint64 now() const { return time().load(); }
    // How often this clock was read since it was made: a test that sets a
    // time can wait until the code under test has looked at it.
    int reads() const { return readCount().load() - m_readsBefore; }

private:
    static std::atomic<qint64> &time()
    {
        static std::atomic<qint64> t{0};
        return t;
    }
    static std::atomic<int> &readCount()
    {
        static std::atomic<int> n{0};
        return n;
    }
    static qint64 read()
    {
        ++readCount(); // before the time: a read counted after a set sees it
        return time().load();
    }

    RzReplaceableClock::Source m_previous = nullptr;
    int m_readsBefore = 0;
};
