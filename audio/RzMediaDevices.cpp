/*
 * Keeps the list of known devices and translates between them and the pin names shown to the user.
 * Menu entries carry the pin name as their text; the chosen text is matched to a device by
 * deviceOfPin, and that device then opens the bus. The devices are not owned, so each must be
 * taken out with removeDevice before it is destroyed. They stay in the order they were added,
 * which sets the order of names and menu entries and decides which device a look-up finds.
 */
#include "audio/RzMediaDevices.h"

#include "audio/RzBus.h"
#include "audio/RzBusNode.h"
#include "audio/RzMediaDevice.h"
#include "foundation/RzMenuRunner.h"

#include <QIcon>
#include <QMenu>
#include <QSet>

namespace {

// Marks the entry that is in use now.
void markCurrent(QAction *action)
{
    action->setIcon(QIcon(QStringLiteral(":/images/orbelline/checkmark.png")));
    action->setCheckable(true);
    action->setChecked(true);
}

} // namespace

RzMediaDevices::RzMediaDevices(RzObject *parent) : RzObject(parent), RzSingleton<RzMediaDevices>(this)
{
    setClassName("RzMediaDevices");
}

RzMediaDevices::~RzMediaDevices() = default;

QString RzMediaDevices::pinName(const RzMediaDevice *device, const QString &busName)
{
    // deviceOfPin and stripPrefix search for this same ": ", so a different separator here would
    // leave pin names that can no longer be opened.
    return QStringLiteral("%1: ").arg(device->name()) + busName;
}

bool RzMediaDevices::isListed(const RzMediaDevice *device, uint32_t type, const QStringList &exclude) const
{
    // Exclusion needs the whole name in the same case: "card" does not exclude "Card".
    return device->mediaType() == type && !exclude.contains(device->name(), Qt::CaseSensitive);
}

void RzMediaDevices::addDevice(RzMediaDevice *device)
{
    // A device entered twice would show its buses twice in every list and menu.
    if (device != nullptr && !m_devices.contains(device))
        m_devices.append(device);
}

void RzMediaDevices::removeDevice(RzMediaDevice *device)
{
    // Only the pointer is forgotten; the device itself lives on.
    m_devices.removeAll(device);
}

QStringList RzMediaDevices::deviceNames(uint32_t type, const QStringList &exclude) const
{
    QStringList names;
    for (const RzMediaDevice *device : m_devices) {
        if (isListed(device, type, exclude))
            names << device->name();
    }
    return names;
}

QList<RzMediaDevice *> RzMediaDevices::devices() const
{
    return m_devices;
}

QList<RzMediaDevice *> RzMediaDevices::devicesOfType(uint32_t type, const QString &label,
                                                     const QStringList &exclude) const
{
    QList<RzMediaDevice *> found;
    for (RzMediaDevice *device : m_devices) {
        // An empty label lets every listed device through, whereas in findDevice it matches only
        // devices whose label is empty.
        if (isListed(device, type, exclude) && (label.isEmpty() || device->label() == label))
            found << device;
    }
    return found;
}

RzMediaDevice *RzMediaDevices::firstDeviceOfType(uint32_t type) const
{
    for (RzMediaDevice *device : m_devices) {
        if (device->mediaType() == type)
            return device;
    }
    return nullptr;
}

RzMediaDevice *RzMediaDevices::findDevice(uint32_t type, const QString &label,
                                          const QStringList &exclude) const
{
    for (RzMediaDevice *device : m_devices) {
        if (isListed(device, type, exclude) && device->label() == label)
            return device;
    }
    return nullptr;
}

RzMediaDevice *RzMediaDevices::deviceOfPin(const QString &pinName, uint32_t type) const
{
    for (RzMediaDevice *device : m_devices) {
        if (device->mediaType() != type)
            continue;
        // A bare device name is accepted as well as a full pin name, and the first device that
        // fits is taken.
        if (device->name() == pinName || pinName.contains(device->name() + QStringLiteral(": ")))
            return device;
    }
    return nullptr;
}

RzMediaDevice *RzMediaDevices::findDeviceWithBus(const QString &busName, uint32_t type) const
{
    RzMediaDevice *found = nullptr;
    for (RzMediaDevice *device : m_devices) {
        // Expects the plain bus name without a device prefix and accepts either direction. The
        // search runs on after a match, so the device added last wins, unlike in the other
        // look-ups.
        if (device->mediaType() == type && device->findBusByName(busName, 0, false) != nullptr)
            found = device;
    }
    return found;
}

QString RzMediaDevices::pinBusName(QString &pinName) const
{
    // The caller's own text is shortened too, so a caller that still needs the full pin name
    // passes a copy.
    return RzMediaDevice::stripPrefix(pinName);
}

QStringList RzMediaDevices::inputBusNames(uint32_t type, const QStringList &exclude) const
{
    QStringList names;
    for (const RzMediaDevice *device : m_devices) {
        if (!isListed(device, type, exclude))
            continue;
        for (const QString &bus : device->inputBusNames())
            names << pinName(device, bus);
    }
    return names;
}

void RzMediaDevices::fillLabelSubmenu(const QString &label, const RzMediaDevice *device, QMenu *submenu,
                                      uint32_t recordType, const QString &current) const
{
    for (const RzBusNode *bus : device->buses()) {
        if (bus->type() != recordType || bus->label() != label)
            continue;
        // The full pin name is used even inside a submenu, because pickInputBus finds the device
        // from this text alone.
        QAction *action = submenu->addAction(pinName(device, bus->name()));
        if (action->text() == current)
            markCurrent(action);
    }
}

QMenu *RzMediaDevices::buildInputMenu(uint32_t type, QWidget *parent, const QStringList &exclude,
                                      const QString &current) const
{
    auto *menu = new QMenu(parent);
    for (const RzMediaDevice *device : m_devices) {
        if (!isListed(device, type, exclude))
            continue;
        const QList<RzBusNode *> buses = device->buses();
        // Labels are collected per device, so the same label on two devices gives two submenus.
        // Inputs A and C labelled X and B without a label give one submenu holding A and C,
        // followed by B as a plain entry.
        QSet<QString> usedLabels;
        for (const RzBusNode *bus : buses) {
            if (bus->type() != kBusInput || bus->label().isEmpty() || usedLabels.contains(bus->label()))
                continue;
            usedLabels.insert(bus->label());
            QMenu *submenu = menu->addMenu(device->name());
            fillLabelSubmenu(bus->label(), device, submenu, kBusInput, current);
        }
        for (const RzBusNode *bus : buses) {
            if (bus->type() == kBusInput && bus->label().isEmpty())
                menu->addAction(pinName(device, bus->name()));
        }
    }
    // With no input to offer there is no menu at all, which pickInputBus takes as nothing chosen.
    // A menu that is returned belongs to the caller.
    if (menu->isEmpty()) {
        delete menu;
        return nullptr;
    }
    return menu;
}

RzBus *RzMediaDevices::pickInputBus(uint32_t type, QWidget *parent, const QStringList &exclude,
                                    const QString &current) const
{
    QMenu *menu = buildInputMenu(type, parent, exclude, current);
    if (menu == nullptr)
        return nullptr;
    RzBus *bus = nullptr;
    if (QAction *chosen = RzMenuRunner::run(menu)) {
        QString text = chosen->text();
        // The device has to be found first, since pinBusName then cuts its name out of the text.
        if (RzMediaDevice *device = deviceOfPin(text, type))
            bus = device->openInputBus(pinBusName(text));
    }
    // The chosen action goes with the menu, which is why its text was copied before. Without the
    // delete, a menu with a parent would stay until the parent is destroyed.
    delete menu;
    return bus;
}

RzBus *RzMediaDevices::openInputBus(uint32_t type, const QString &pinName) const
{
    RzMediaDevice *device = deviceOfPin(pinName, type);
    if (device == nullptr)
        return nullptr;
    // pinBusName needs a text it may change; the caller's pin name stays whole.
    QString name = pinName;
    return device->openInputBus(pinBusName(name));
}

QStringList RzMediaDevices::outputBusNames(uint32_t type, const QStringList &exclude) const
{
    QStringList names;
    for (const RzMediaDevice *device : m_devices) {
        if (!isListed(device, type, exclude))
            continue;
        for (const QString &bus : device->outputBusNames())
            names << pinName(device, bus);
    }
    return names;
}

QMenu *RzMediaDevices::buildOutputMenu(uint32_t type, QWidget *parent, const QStringList &exclude,
                                       const QString &current) const
{
    // Outputs are listed flat, without submenus for labels. No names means no menu; otherwise the
    // caller has to delete the one returned.
    const QStringList names = outputBusNames(type, exclude);
    if (names.isEmpty())
        return nullptr;
    auto *menu = new QMenu(parent);
    for (const QString &name : names) {
        QAction *action = menu->addAction(name);
        if (name == current)
            markCurrent(action);
    }
    return menu;
}

RzBus *RzMediaDevices::pickOutputBus(uint32_t type, QWidget *parent, const QStringList &exclude) const
{
    const QStringList names = outputBusNames(type, exclude);
    if (names.isEmpty())
        return nullptr;
    QMenu menu(parent);
    for (const QString &name : names)
        menu.addAction(name);
    // The action belongs to the local menu, so it can be used only until this method returns.
    QAction *chosen = RzMenuRunner::run(&menu);
    if (chosen == nullptr)
        return nullptr;
    // The device reduces the pin name to its bus name itself.
    RzMediaDevice *device = deviceOfPin(chosen->text(), type);
    return device != nullptr ? device->openOutputBus(chosen->text()) : nullptr;
}

RzBus *RzMediaDevices::openOutputBus(uint32_t type, const QString &pinName) const
{
    RzMediaDevice *device = deviceOfPin(pinName, type);
    if (device == nullptr)
        return nullptr;
    QString name = pinName;
    return device->openOutputBus(pinBusName(name));
}

void RzMediaDevices::closeBus(RzBus *bus) const
{
    // Closing is the owner device's work; a null bus or one without a device is left alone.
    if (bus != nullptr && bus->ownerDevice() != nullptr)
        bus->ownerDevice()->closeBus(bus);
}

QStringList &RzMediaDevices::names()
{
    // Hands out the list itself, so a caller's changes stay in this object. deviceNames builds its
    // own list and does not read this one.
    return m_names;
}
