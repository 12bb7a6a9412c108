/*
 * Forwards a control's calls to the base control it creates and owns, which holds the link to the
 * value. An input number travels from setValue(double) through the base control's signal to the
 * bound value and comes back through valueChanged(double).
 */
#include "foundation/QGuiControl.h"

#include "foundation/QGuiBaseControl.h"
#include "foundation/QGuiValue.h"

QGuiControl::QGuiControl(QGuiValue *value) : m_baseControl(nullptr)
{
    // The base control stores itself in m_baseControl before it binds, so
    // the display hook can already reach it.
    new QGuiBaseControl(this, value);
}

QGuiControl::~QGuiControl()
{
    delete m_baseControl;
    m_baseControl = nullptr;
}

void QGuiControl::setValue(QGuiValue *value)
{
    m_baseControl->setValue(value);
}

QGuiValue *QGuiControl::valueObject() const
{
    return m_baseControl->boundValue();
}

void QGuiControl::addValueListener(QObject *receiver)
{
    // The receiver is tied to the value bound now and does not move along when another value is
    // bound. With no value bound, nothing is registered.
    if (QGuiValue *v = m_baseControl->boundValue())
        v->addListener(receiver);
}

void QGuiControl::setValue(double value)
{
    m_baseControl->setValue(value);
}

double QGuiControl::value() const
{
    return m_baseControl->value();
}

void QGuiControl::setId(quint64 id)
{
    m_baseControl->setId(id);
}

quint64 QGuiControl::id() const
{
    return m_baseControl->id();
}

// Has a body because binding inside the constructor calls it before a derived override is active.
void QGuiControl::valueChanged(double) {}

void QGuiControl::startEdit()
{
    m_baseControl->startEdit();
}

void QGuiControl::endEdit()
{
    m_baseControl->endEdit();
}
