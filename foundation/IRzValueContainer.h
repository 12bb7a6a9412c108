/*
 * Lets code create numeric and text values in a container without knowing its concrete class; the
 * overloads differ in whether they take a title and group, an extra flag or an unused leading
 * integer.
 */
#pragma once

#include <QString>

class QGuiValue;

// The value factories of a container. Each returns a value that the
// container owns.
class IRzValueContainer
{
public:
    virtual QGuiValue *createValue(const QString &name, quint64 id, double defaultValue, bool enabled) = 0;
    virtual QGuiValue *createTextValue(int unused, const QString &name, quint64 id, const QString &text,
                                       double defaultValue, bool enabled) = 0;
    virtual QGuiValue *createValue(const QString &name, const QString &title, const QString &group,
                                   quint64 id, double defaultValue, bool enabled, bool flag) = 0;
    virtual QGuiValue *createValue(const QString &name, quint64 id, double defaultValue, bool enabled,
                                   bool flag) = 0;
    virtual QGuiValue *createTextValue(const QString &name, quint64 id, const QString &text,
                                       double defaultValue, bool enabled) = 0;

protected:
    // Protected and not virtual: nobody can delete a container through this interface.
    ~IRzValueContainer() = default;
};
