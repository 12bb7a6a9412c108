#pragma once

#include "foundation/RzObject.h"
#include "foundation/RzSingleton.h"

#include <QtGlobal>

// Core module kept for its place in start-up and shutdown; it records
// nothing and owns no memory.
class RzEventRecorder : public RzObject, public RzSingleton<RzEventRecorder>
{
public:
    RzEventRecorder(RzObject *parent, qint64 capacity);
    ~RzEventRecorder() override;

    using RzSingleton<RzEventRecorder>::instance;

    qint64 capacity() const { return m_capacity; }

private:
    void *m_buffer = nullptr;
    qint64 m_capacity;
    qint64 m_readCount = 0;
    qint64 m_writeCount = 0;
};
