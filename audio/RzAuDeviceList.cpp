/*
 * Builds a device object for each platform id, keeps those with channels in the wanted direction
 * and releases the others at once; a failed id query gives an empty list.
 */
#include "audio/RzAuDeviceList.h"

#include "audio/RzAuDevice.h"
#include "platform/pal/Host.h"

#include <vector>

RzAuDeviceList::RzAuDeviceList(RzObject *parent, pal::Host &host, bool isInput) : RzObject(parent)
{
    setClassName("RzAuDeviceList");
    std::vector<pal::DeviceId> ids;
    if (host.deviceIds(ids) != pal::kOk)
        return;
    for (pal::DeviceId id : ids) {
        auto *device = new RzAuDevice(this, host, id, isInput);
        if (device->channelCount() > 0) {
            m_devices.append(device);
            if (device->isDefault())
                m_defaultDevice = device;
        } else {
            device->release();
        }
    }
}

RzAuDeviceList::~RzAuDeviceList()
{
    // Borrowed from the list, so it is cleared without a release of its own.
    m_defaultDevice = nullptr;
    for (RzAuDevice *device : m_devices)
        device->release();
    m_devices.clear();
}
