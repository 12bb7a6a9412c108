/*
 * Counts references in a plain int, without locking, and follows raw parent pointers up to the
 * root; a release that reaches zero goes through destroy().
 */
#include "foundation/RzObject.h"

void RzListener::notify(RzObject *, const char *) {}

RzObject::RzObject(RzObject *parent)
    : m_className("RzObject"), m_name("RzObject"), m_parent(parent), m_refCount(1)
{
}

RzObject::~RzObject() = default;

void RzObject::setParent(RzObject *parent)
{
    m_parent = parent;
}

int RzObject::addRef()
{
    return ++m_refCount;
}

RzObject *RzObject::release()
{
    if (--m_refCount == 0) {
        destroy(this);
        return nullptr;
    }
    return this;
}

void RzObject::destroy(RzObject *object)
{
    if (object == nullptr)
        return;
    object->prepareForDeletion();
    delete object;
}

RzObject *RzObject::parent(bool topmost) const
{
    if (!topmost || m_parent == this)
        return m_parent;
    return root();
}

RzObject *RzObject::root() const
{
    RzObject *p = m_parent;
    // An object without a parent answers null, not itself. Being its own parent ends the walk, but
    // longer loops must not be formed.
    if (p == nullptr || p == this)
        return p;
    RzObject *r = p->root();
    // Null from the parent means that the parent is itself the top.
    return r ? r : p;
}
