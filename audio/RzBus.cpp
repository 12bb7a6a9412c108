/*
 * Ties a node to the record it serves on a media device. The bus stores only the device: busNode
 * asks it each time which record holds this object, so attaching or detaching through the record
 * shows at once in busNode and displayName.
 */
#include "audio/RzBus.h"

#include "audio/RzBusNode.h"
#include "audio/RzMediaDevice.h"

RzBus::RzBus(RzMediaDevice *ownerDevice, RzObject *parent)
    : RzBus(QStringLiteral("RzBus"), ownerDevice, parent)
{
}

RzBus::RzBus(RzMediaDevice *ownerDevice) : RzBus(QStringLiteral("RzBus"), ownerDevice, nullptr) {}

RzBus::RzBus(const QString &className, RzMediaDevice *ownerDevice, RzObject *parent)
    : RzNode(className, nullptr, parent), m_ownerDevice(ownerDevice)
{
}

RzBus::~RzBus() = default;

void RzBus::setOwnerDevice(RzMediaDevice *device)
{
    // The pointer is neither owned nor guarded, so the device has to outlive its use here.
    m_ownerDevice = device;
}

RzMediaDevice *RzBus::ownerDevice() const
{
    return m_ownerDevice;
}

RzBusNode *RzBus::busNode() const
{
    return m_ownerDevice != nullptr ? m_ownerDevice->findBusByOwner(this) : nullptr;
}

QString RzBus::displayName(bool withDevice) const
{
    const RzBusNode *record = busNode();
    if (record == nullptr)
        return QString();
    if (withDevice && m_ownerDevice != nullptr)
        return m_ownerDevice->name() + QStringLiteral(": ") + record->name();
    return record->name();
}
