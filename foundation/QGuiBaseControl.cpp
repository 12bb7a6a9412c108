#include "foundation/QGuiBaseControl.h"

#include "foundation/QGuiControl.h"
#include "foundation/QGuiValue.h"

QGuiBaseControl::QGuiBaseControl(QGuiControl *control, QGuiValue *value)
    : QObject(nullptr), m_control(control)
{
    if (m_control != nullptr)
        m_control->m_baseControl = this;
    if (value == nullptr) {
        m_placeholder = new QGuiValue(kPlaceholderId, nullptr);
        value = m_placeholder.data();
    }
    bind(value);
}

QGuiBaseControl::~QGuiBaseControl()
{
    disconnectValue();
    delete m_placeholder.data();
    m_placeholder.clear();
    m_value.clear();
}

void QGuiBaseControl::bind(QGuiValue *value)
{
    m_value = value;
    if (value == nullptr)
        return;
    m_connections[0] = connect(this, &QGuiBaseControl::setValueSignal, value, &QGuiValue::setValue);
    m_connections[1] = connect(value, &QGuiValue::valueChangedSignal, this,
                               qOverload<QGuiValue *>(&QGuiBaseControl::valueChanged));
    m_connections[2] = connect(value, &QObject::destroyed, this, &QGuiBaseControl::valueDestroyed);
    valueChanged(value);
}

void QGuiBaseControl::disconnectValue()
{
    for (QMetaObject::Connection &c : m_connections) {
        disconnect(c);
        c = QMetaObject::Connection();
    }
}

void QGuiBaseControl::setValue(double value)
{
    emit setValueSignal(value);
}

double QGuiBaseControl::value() const
{
    return m_value ? m_value->value() : 0.0;
}

void QGuiBaseControl::setId(quint64 id)
{
    if (m_value)
        m_value->setId(id);
}

quint64 QGuiBaseControl::id() const
{
    return m_value ? m_value->id() : 0;
}

void QGuiBaseControl::startEdit()
{
    if (m_value)
        m_value->startEdit();
}

void QGuiBaseControl::endEdit()
{
    if (m_value)
        m_value->endEdit();
}

void QGuiBaseControl::setValue(QGuiValue *value)
{
    // The old value no longer receives this control's input nor repaints it.
    disconnectValue();
    if (m_placeholder) {
        QGuiValue *placeholder = m_placeholder.data();
        m_placeholder.clear();
        delete placeholder;
    }
    bind(value);
}

QGuiValue *QGuiBaseControl::boundValue() const
{
    return m_value.data();
}

void QGuiBaseControl::valueChanged(QGuiValue *value)
{
    // A notice queued from another thread can arrive after its value was
    // destroyed or unbound: only the bound value is read.
    if (value != nullptr && value == m_value.data() && m_control != nullptr)
        m_control->valueChanged(value->value());
}

void QGuiBaseControl::valueDestroyed(QObject *)
{
    // The guarded pointer already reads null while the value is destroyed;
    // either way the control is left without a value.
    if (!m_value) {
        disconnectValue();
        m_value.clear();
    }
}
