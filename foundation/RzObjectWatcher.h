/*
 * Offers a named and an unnamed list of objects, each with its own add and remove calls; being in
 * one says nothing about the other.
 */
#pragma once

#include <QByteArray>
#include <QList>

class RzObject;

// Process-wide registry of objects kept for inspection.
class RzObjectWatcher
{
public:
    struct Registration
    {
        // Not owned: unregister the object before it dies, or this pointer dangles.
        RzObject *object;
        QByteArray name;
    };

    virtual ~RzObjectWatcher();

    static RzObjectWatcher &instance();

    void registerObject(RzObject *object, const QByteArray &name);
    void unregisterObject(RzObject *object);
    void addObject(RzObject *object);
    void removeObject(RzObject *object);

    const QList<Registration> &registrations() const { return m_registrations; }
    const QList<RzObject *> &objects() const { return m_objects; }

private:
    QList<Registration> m_registrations;
    QList<RzObject *> m_objects;
};
