#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include <cstdint>

class RzBus;
class RzPinNode;

// Bus record directions, also the direction of their pins.
enum RzBusDirection : uint32_t {
    kBusInput = 1,
    kBusOutput = 2,
};

// A named input or output of a media device with one pin per channel. While
// attached (setBus) it guards the object serving it and keeps it alive with
// one reference per setBus call.
class RzBusNode
{
public:
    RzBusNode(const QString &name, uint32_t type);
    virtual ~RzBusNode();

    RzBusNode(const RzBusNode &) = delete;
    RzBusNode &operator=(const RzBusNode &) = delete;

    virtual QString name() const;
    virtual uint32_t type() const;
    virtual RzPinNode *addPin(const QString &name, int64_t index);
    virtual void removePinByName(const QString &name);
    virtual void removePin(RzPinNode *pin);
    virtual QList<RzPinNode *> pins() const;
    virtual QString label() const;
    virtual void setLabel(const QString &label);

    // The serving object, or null once it is destroyed or when none was set.
    RzBus *bus() const;
    void setBus(RzBus *bus);
    void resetBus();

private:
    QString m_name;
    QString m_label;
    QList<RzPinNode *> m_pins;
    QPointer<RzBus> m_bus;
    uint32_t m_type;
};
