#pragma once

#include <QDomElement>
#include <QList>
#include <QString>

class QGuiValue;

// What a skin panel asks its host while it builds its controls.
class IGuiPanelItemHandler
{
public:
    virtual ~IGuiPanelItemHandler() = default;

    // The value an item's value attribute names, or null.
    virtual QGuiValue *getValue(const QString &name, qint32 index) = 0;
    // The values a meter item shows; none by default.
    virtual QList<QGuiValue *> getMeterValues(const QString &name, qint32 count)
    {
        Q_UNUSED(name);
        Q_UNUSED(count);
        return {};
    }
    // True when the host takes the item over; by default the panel builds it.
    virtual bool handleItem(const QDomElement &item)
    {
        Q_UNUSED(item);
        return false;
    }
    // Whether an item carrying this condition is built; by default it is not.
    virtual bool checkCondition(const QString &condition)
    {
        Q_UNUSED(condition);
        return false;
    }
};
