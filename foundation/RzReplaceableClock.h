#pragma once

// The one millisecond clock that every timer of the network, media and window
// code reads. It is nowMilliseconds() unless a test installs its own source,
// so no test has to sleep through a time-out. Reading is lock-free and safe on
// every thread, the audio thread included.

#include <QtGlobal>

class RzReplaceableClock
{
public:
    using Source = qint64 (*)();

    static qint64 now(); // audio thread
    // Installs a source; nullptr restores nowMilliseconds(). Returns the
    // previous source (nullptr when it was the default).
    static Source setSource(Source source);
};
