/*
 * Manages the records of one device and finds them by name, direction or the object they serve.
 * Records are created by addBus and deleted here; an object becomes findable by findBusByOwner
 * once it is set on its record. Opening and closing do nothing at this level and are left to
 * derived devices.
 */
#include "audio/RzMediaDevice.h"

#include "audio/RzBus.h"
#include "audio/RzBusNode.h"

RzMediaDevice::RzMediaDevice(const QString &name, uint32_t mediaType) : m_name(name), m_mediaType(mediaType)
{
}

RzMediaDevice::~RzMediaDevice()
{
    // Deleting a record also releases the bus attached to it.
    removeBuses(0);
}

QString RzMediaDevice::stripPrefix(QString &name)
{
    // "Card: In 1" becomes "In 1" and "A: B: C" becomes "B: C", while ": In" stays as it is.
    const int at = name.indexOf(QStringLiteral(": "));
    if (at > 0)
        name.remove(0, at + 2);
    return name;
}

QString RzMediaDevice::name() const
{
    return m_name;
}

void RzMediaDevice::setName(const QString &name)
{
    m_name = name;
}

QString RzMediaDevice::label() const
{
    return m_label;
}

uint32_t RzMediaDevice::mediaType() const
{
    return m_mediaType;
}

QStringList RzMediaDevice::busNames(uint32_t type) const
{
    QStringList names;
    for (const RzBusNode *bus : m_buses) {
        if (bus->type() == type)
            names << bus->name();
    }
    return names;
}

QStringList RzMediaDevice::inputBusNames() const
{
    return busNames(kBusInput);
}

QStringList RzMediaDevice::outputBusNames() const
{
    return busNames(kBusOutput);
}

RzBus *RzMediaDevice::openInputBus(const QString &)
{
    return nullptr;
}

RzBus *RzMediaDevice::openOutputBus(const QString &)
{
    return nullptr;
}

void RzMediaDevice::closeBus(RzBus *) {}

RzBusNode *RzMediaDevice::findBusByOwner(const RzObject *object) const
{
    if (object == nullptr)
        return nullptr;
    for (RzBusNode *bus : m_buses) {
        const RzBus *served = bus->bus();
        // Both sides are compared as RzObject pointers, so the test is for the same object. A
        // destroyed bus reads as null and cannot match.
        if (served != nullptr && static_cast<const RzObject *>(served) == object)
            return bus;
    }
    return nullptr;
}

RzBusNode *RzMediaDevice::findBusByName(const QString &name, uint32_t type, bool strip) const
{
    // A copy, because stripPrefix changes the text it is given.
    QString wanted = name;
    if (strip)
        stripPrefix(wanted);
    for (RzBusNode *bus : m_buses) {
        // An input and an output may share a name; with type 0 the one added first is found.
        if (bus->name() == wanted && (type == 0 || bus->type() == type))
            return bus;
    }
    return nullptr;
}

QList<RzBusNode *> RzMediaDevice::buses() const
{
    return m_buses;
}

RzBusNode *RzMediaDevice::addBus(const QString &name, uint32_t type)
{
    auto *bus = new RzBusNode(name, type);
    m_buses.append(bus);
    return bus;
}

void RzMediaDevice::removeBus(RzBusNode *bus)
{
    // Only a record of this device is deleted.
    if (bus == nullptr || m_buses.removeAll(bus) == 0)
        return;
    delete bus;
}

void RzMediaDevice::removeBuses(uint32_t type)
{
    // Walks a copy of the list, since removeBus takes entries out of m_buses.
    const QList<RzBusNode *> buses = m_buses;
    for (RzBusNode *bus : buses) {
        if (type == 0 || bus->type() == type)
            removeBus(bus);
    }
}

QString RzMediaDevice::sanitiseName(const QString &name) const
{
    QString copy = name;
    // A ": " inside a name would be taken for the end of the device name by stripPrefix. addBus
    // stores names as given, so the replacing is up to the caller.
    copy.replace(QLatin1Char(':'), QLatin1Char(' '));
    return copy;
}
