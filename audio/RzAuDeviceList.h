#pragma once

#include "foundation/RzObject.h"

#include <QList>

class RzAuDevice;

namespace pal {
class Host;
}

// The machine's audio devices that have channels in one direction, read once
// at construction in the platform's order. The list holds one reference of
// each device; a device someone else still references outlives the list.
class RzAuDeviceList : public RzObject
{
public:
    RzAuDeviceList(RzObject *parent, pal::Host &host, bool isInput);
    ~RzAuDeviceList() override;

    QList<RzAuDevice *> devices() const { return m_devices; }
    // The device flagged as the system default (the last one so flagged), or null.
    RzAuDevice *defaultDevice() const { return m_defaultDevice; }

private:
    QList<RzAuDevice *> m_devices;
    RzAuDevice *m_defaultDevice = nullptr;
};
