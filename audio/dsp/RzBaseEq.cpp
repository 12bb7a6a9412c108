#include "audio/dsp/RzBaseEq.h"

RzBaseEq::~RzBaseEq() = default;

void RzBaseEq::setSampleRate(double rate)
{
    m_sampleRate = rate;
}

void RzBaseEq::beginBlock() {}
