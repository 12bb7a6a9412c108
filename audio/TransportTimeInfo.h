#pragma once

#include <cstdint>

// Bits of TransportTimeInfo::flags. The flag word travels in the headers of
// the packets sent to the studio, so the values are fixed.
enum TransportTimeInfoFlags : int32_t {
    TimeInfoPlayStateChanged = 1, // playing differs from what the previous reader was told
    TimeInfoPlaying = 2,
    TimeInfoCycleActive = 4,
    TimeInfoRecording = 8,
    TimeInfoFixedFlags = 0x7700, // always set
};

// The transport's time at one moment, filled by RzTransport::timeInfo.
// Fields in host byte order.
struct TransportTimeInfo
{
    double samplePosition = 0.0; // samples; negative during the play delay after a start at 0
    double sampleRate = 0.0;     // Hz
    double hostTime = 0.0;       // seconds of the clock's host time
    double beatPosition = 0.0;   // quarter notes
    double tempo = 0.0;          // beats per minute
    double barStartBeat = 0.0;
    double cycleStartBeat = 0.0;
    double cycleEndBeat = 0.0;
    int32_t timeSignatureNumerator = 0;
    int32_t timeSignatureDenominator = 0;
    int32_t timecodeOffset = 0;
    int32_t frameRateCode = 0;
    int32_t clockOffset = 0;
    int32_t flags = 0;
};
