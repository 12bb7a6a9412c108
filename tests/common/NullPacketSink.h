#pragma once

// A media socket's sink that takes every packet and sends nothing, for tests,
// benchmarks and fuzz targets that need no network.

#include "net/IRzMediaPacketSink.h"

class NullPacketSink : public IRzMediaPacketSink
{
public:
    qint64 send(const quint8 *, qint64 length) override { return length; }
    void setReset(bool) override {}
};
