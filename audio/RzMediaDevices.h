#pragma once

#include "foundation/RzObject.h"
#include "foundation/RzSingleton.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class QAction;
class QMenu;
class QWidget;
class RzBus;
class RzMediaDevice;

// Registry of every media device: each device enters itself when it is built
// and leaves before it is destroyed. Finds devices by media type, label or
// pin name, lists pin names, opens and closes buses by pin name and builds
// the menus in which the user picks a device input or output. A device is
// excluded when its name is in the given exclude list. Main thread only.
class RzMediaDevices : public RzObject, public RzSingleton<RzMediaDevices>
{
public:
    explicit RzMediaDevices(RzObject *parent);
    ~RzMediaDevices() override;

    virtual void addDevice(RzMediaDevice *device);
    virtual void removeDevice(RzMediaDevice *device);
    virtual QStringList deviceNames(uint32_t type, const QStringList &exclude) const;
    virtual QList<RzMediaDevice *> devices() const;
    virtual QList<RzMediaDevice *> devicesOfType(uint32_t type, const QString &label,
                                                 const QStringList &exclude) const;
    virtual RzMediaDevice *firstDeviceOfType(uint32_t type) const;
    virtual RzMediaDevice *findDevice(uint32_t type, const QString &label, const QStringList &exclude) const;
    virtual RzMediaDevice *deviceOfPin(const QString &pinName, uint32_t type) const;
    virtual RzMediaDevice *findDeviceWithBus(const QString &busName, uint32_t type) const;
    virtual QString pinBusName(QString &pinName) const;
    virtual QStringList inputBusNames(uint32_t type, const QStringList &exclude) const;
    // The caller owns the menu; null when it would be empty.
    virtual QMenu *buildInputMenu(uint32_t type, QWidget *parent, const QStringList &exclude,
                                  const QString &current) const;
    virtual RzBus *pickInputBus(uint32_t type, QWidget *parent, const QStringList &exclude,
                                const QString &current) const;
    virtual RzBus *openInputBus(uint32_t type, const QString &pinName) const;
    virtual QStringList outputBusNames(uint32_t type, const QStringList &exclude) const;
    // The caller owns the menu; null when it would be empty.
    virtual QMenu *buildOutputMenu(uint32_t type, QWidget *parent, const QStringList &exclude,
                                   const QString &current) const;
    virtual RzBus *pickOutputBus(uint32_t type, QWidget *parent, const QStringList &exclude) const;
    virtual RzBus *openOutputBus(uint32_t type, const QString &pinName) const;
    virtual void closeBus(RzBus *bus) const;
    virtual QStringList &names();

    // The pin name of a device's bus record: "Device: Record".
    static QString pinName(const RzMediaDevice *device, const QString &busName);

private:
    bool isListed(const RzMediaDevice *device, uint32_t type, const QStringList &exclude) const;
    void fillLabelSubmenu(const QString &label, const RzMediaDevice *device, QMenu *submenu,
                          uint32_t recordType, const QString &current) const;

    QList<RzMediaDevice *> m_devices;
    QStringList m_names;
};
