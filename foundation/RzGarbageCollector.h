#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

// Queue of objects to delete later. Each queued object is deleted once, even
// when it was queued more than once.
class RzGarbageCollector : public QObject
{
    Q_OBJECT
public:
    RzGarbageCollector();
    ~RzGarbageCollector() override;

    // Takes ownership of the object.
    void add(QObject *object);
    int count() const { return m_queue.size(); }

public slots:
    // Deletes every queued object.
    void timerShot();

private:
    // Guarded, so an object destroyed meanwhile (for example by its Qt parent)
    // is not deleted again.
    QList<QPointer<QObject>> m_queue;
    QTimer m_timer;
};
