/*
 * Hands itself to its RzObject and RzSingleton bases and keeps the given capacity without
 * allocating a buffer.
 */
#include "foundation/RzEventRecorder.h"

RzEventRecorder::RzEventRecorder(RzObject *parent, qint64 capacity)
    : RzObject(parent), RzSingleton<RzEventRecorder>(this), m_capacity(capacity)
{
    setClassName("RzEventRecorder");
    Q_UNUSED(m_buffer);
    Q_UNUSED(m_readCount);
    Q_UNUSED(m_writeCount);
}

RzEventRecorder::~RzEventRecorder() = default;
