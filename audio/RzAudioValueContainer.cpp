/*
 * Lets a process answer value look-ups either from its own values or from those of a delegate.
 * Each look-up tests the delegate first and passes the whole question on, so along a chain of
 * delegates the last container answers. The guarded pointer turns null when the delegate is
 * destroyed, and look-ups then return to this container's own values.
 */
#include "audio/RzAudioValueContainer.h"

RzAudioValueContainer::RzAudioValueContainer(RzMediaDevice *ownerDevice, RzObject *parent)
    : RzAudioProcess(ownerDevice, parent), RzValueContainer(this)
{
    setClassName("RzAudioValueContainer");
}

RzAudioValueContainer::~RzAudioValueContainer()
{
    // From here on a look-up made during the teardown is no longer passed to the delegate.
    m_delegate.clear();
    // Values go while the process is still whole, so no change reaches a
    // half-destroyed object.
    deleteValues();
    closeEditor();
}

void RzAudioValueContainer::setValueDelegate(RzAudioValueContainer *delegate)
{
    // A chain of delegates that leads back here would never answer: refused.
    for (RzAudioValueContainer *d = delegate; d != nullptr; d = d->valueDelegate()) {
        // If A already delegates to B, a call on B with A walks A, then B, meets itself and leaves
        // B's former delegate in place.
        if (d == this)
            return;
    }
    m_delegate = delegate;
}

RzAudioValueContainer *RzAudioValueContainer::valueDelegate() const
{
    return m_delegate.data();
}

QGuiValue *RzAudioValueContainer::getValueById(quint64 id) const
{
    if (RzAudioValueContainer *d = m_delegate.data())
        return d->getValueById(id);
    return RzValueContainer::getValueById(id);
}

QList<QGuiValue *> RzAudioValueContainer::values() const
{
    if (RzAudioValueContainer *d = m_delegate.data())
        return d->values();
    return RzValueContainer::values();
}

QGuiValue *RzAudioValueContainer::getValue(const QString &name, qint32 index)
{
    if (RzAudioValueContainer *d = m_delegate.data())
        return d->getValue(name, index);
    return RzValueContainer::getValue(name, index);
}

bool RzAudioValueContainer::writeProperties(const QDomNode &node, QDomElement &properties)
{
    RzAudioProcess::writeProperties(node, properties);
    // The caller gets the value part's result; that of the process part is not passed on.
    return RzValueContainer::writeProperties(node, properties);
}

bool RzAudioValueContainer::readProperties(const QDomNode &node, const QDomElement &properties)
{
    RzAudioProcess::readProperties(node, properties);
    return RzValueContainer::readProperties(node, properties);
}
