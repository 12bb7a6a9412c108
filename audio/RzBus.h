#pragma once

#include "foundation/RzNode.h"

class RzBusNode;
class RzMediaDevice;

// A node that serves one bus record of a media device (an input or output of
// the audio device, a camera input); the audio processes derive from it.
class RzBus : public RzNode
{
    Q_OBJECT

public:
    RzBus(RzMediaDevice *ownerDevice, RzObject *parent);
    explicit RzBus(RzMediaDevice *ownerDevice);
    ~RzBus() override;

    virtual void setOwnerDevice(RzMediaDevice *device);
    virtual RzMediaDevice *ownerDevice() const;
    // The owner device's record that this object serves; null without one.
    virtual RzBusNode *busNode() const;
    // "Device: Record" with the device, "Record" without; empty when no
    // record is served by this object.
    virtual QString displayName(bool withDevice) const;

protected:
    // For derived nodes that carry their own class name.
    RzBus(const QString &className, RzMediaDevice *ownerDevice, RzObject *parent);

private:
    RzMediaDevice *m_ownerDevice;
};
