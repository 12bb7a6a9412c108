/*
 * Turns the connection state and the problem counters into one LED value per tick.
 */
#include "app/BivaneConnectionLed.h"

double BivaneConnectionLed::tick(IRzConnectionCounters &counters, qint64 now)
{
    if (!counters.isConnected())
        return kNotConnected;
    if (counters.takeAudioRestartCount() != 0 || counters.takeVideoRestartCount() != 0
        || counters.takeAudioErrorCount() != 0)
        m_lastProblemTime = now;
    if (m_lastProblemTime != 0) {
        // A problem taken at 1000 shows up to 1500; a tick at 1501 clears it.
        if (now - m_lastProblemTime <= kProblemShowMs)
            return kProblem;
        m_lastProblemTime = 0;
    }
    return kConnected;
}
