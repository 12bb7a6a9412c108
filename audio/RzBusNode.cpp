/*
 * Holds what belongs to one record of a device: the pins, which it creates and deletes, and the
 * serving bus, which it shares by reference count. The bus sits behind a guarded pointer, so a bus
 * destroyed elsewhere reads as null.
 */
#include "audio/RzBusNode.h"

#include "audio/RzBus.h"
#include "audio/RzPinNode.h"

RzBusNode::RzBusNode(const QString &name, uint32_t type) : m_name(name), m_type(type) {}

RzBusNode::~RzBusNode()
{
    resetBus();
    qDeleteAll(m_pins);
}

QString RzBusNode::name() const
{
    return m_name;
}

uint32_t RzBusNode::type() const
{
    return m_type;
}

RzPinNode *RzBusNode::addPin(const QString &name, int64_t index)
{
    auto *pin = new RzPinNode(this, name, index);
    m_pins.append(pin);
    return pin;
}

void RzBusNode::removePinByName(const QString &name)
{
    for (RzPinNode *pin : m_pins) {
        if (pin->name() == name) {
            // The loop has to end after this call, because removePin changes the list being
            // walked. Of several pins with this name only the first goes.
            removePin(pin);
            return;
        }
    }
}

void RzBusNode::removePin(RzPinNode *pin)
{
    // Only a pin of this record is deleted.
    if (pin == nullptr || m_pins.removeAll(pin) == 0)
        return;
    delete pin;
}

QList<RzPinNode *> RzBusNode::pins() const
{
    return m_pins;
}

QString RzBusNode::label() const
{
    return m_label;
}

void RzBusNode::setLabel(const QString &label)
{
    m_label = label;
}

RzBus *RzBusNode::bus() const
{
    return m_bus.data();
}

void RzBusNode::setBus(RzBus *bus)
{
    if (m_bus.data() != bus || m_bus.isNull())
        m_bus = bus;
    if (!m_bus.isNull())
        m_bus->addRef();
}

void RzBusNode::resetBus()
{
    if (m_bus.isNull())
        return;
    RzBus *bus = m_bus.data();
    // Detached before the release, which may destroy the bus: whatever runs meanwhile finds this
    // record without one.
    m_bus.clear();
    bus->release();
}
