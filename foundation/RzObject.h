#pragma once

#include "foundation/RzListener.h"

#include <QByteArray>

// Named object with a non-owning parent and an intrusive reference count.
// Born with count 1 (the creator's reference); release() deletes at zero.
//
// Objects that other threads may still reach are deleted through release()
// or destroy(), never a plain delete: both first run prepareForDeletion()
// while the whole object, every subclass part included, is still alive, so
// the object can withdraw from whatever reaches it before any part goes.
class RzObject : public RzListener
{
public:
    explicit RzObject(RzObject *parent = nullptr);
    ~RzObject() override;

    RzObject(const RzObject &) = delete;
    RzObject &operator=(const RzObject &) = delete;

    virtual void setParent(RzObject *parent);
    virtual int addRef();
    virtual RzObject *release();
    // prepareForDeletion(), then delete. Null is ignored.
    static void destroy(RzObject *object);

    int refCount() const { return m_refCount; }
    // With topmost set (and not its own parent) the root of the parent chain.
    RzObject *parent(bool topmost = false) const;
    RzObject *root() const;

    void setName(const QByteArray &name) { m_name = name; }
    QByteArray name() const { return m_name; }
    void setClassName(const QByteArray &className) { m_className = className; }
    QByteArray className() const { return m_className; }

protected:
    // Runs once before the destructors, with the object whole.
    virtual void prepareForDeletion() {}

private:
    QByteArray m_className;
    QByteArray m_name;
    RzObject *m_parent;
    int m_refCount;
};
