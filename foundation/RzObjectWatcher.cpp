/*
 * Keeps two independent lists of raw pointers in one instance built on first use, without locking.
 */
#include "foundation/RzObjectWatcher.h"

RzObjectWatcher::~RzObjectWatcher() = default;

RzObjectWatcher &RzObjectWatcher::instance()
{
    static RzObjectWatcher watcher;
    return watcher;
}

void RzObjectWatcher::registerObject(RzObject *object, const QByteArray &name)
{
    m_registrations.append({object, name});
}

void RzObjectWatcher::unregisterObject(RzObject *object)
{
    // Runs backwards so that a removal does not shift entries still to be checked; an object
    // registered twice loses both entries.
    for (int i = m_registrations.size() - 1; i >= 0; --i) {
        if (m_registrations.at(i).object == object)
            m_registrations.removeAt(i);
    }
}

void RzObjectWatcher::addObject(RzObject *object)
{
    m_objects.append(object);
}

void RzObjectWatcher::removeObject(RzObject *object)
{
    // Drops a single entry, so an object added twice stays listed once.
    m_objects.removeOne(object);
}
