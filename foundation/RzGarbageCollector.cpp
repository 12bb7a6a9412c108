/*
 * Deletes queued objects in batches, and once more on destruction, so that what is still queued
 * then goes too.
 */
#include "foundation/RzGarbageCollector.h"

RzGarbageCollector::RzGarbageCollector() : QObject(nullptr) {}

RzGarbageCollector::~RzGarbageCollector()
{
    m_timer.stop();
    timerShot();
}

void RzGarbageCollector::add(QObject *object)
{
    if (object)
        m_queue.append(object);
}

void RzGarbageCollector::timerShot()
{
    // Works on a copy, since a destructor run below may change the queue; objects added meanwhile
    // are not part of this pass.
    const QList<QPointer<QObject>> pending = m_queue;
    for (const QPointer<QObject> &entry : pending) {
        QObject *object = entry.data();
        if (!object) {
            m_queue.removeAll(QPointer<QObject>());
            continue;
        }
        // Dropping every occurrence first means a duplicate is never deleted twice.
        if (m_queue.removeAll(entry) > 0)
            delete object;
    }
}
