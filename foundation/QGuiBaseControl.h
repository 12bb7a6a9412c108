#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QGuiControl;
class QGuiValue;

// The signal side of a control's binding to its value: the control's input
// leaves through setValueSignal, the value's changes come back through
// valueChanged(QGuiValue*) to the control's display hook. A control given
// no value binds a private placeholder (id 123456789) that no owner hears.
class QGuiBaseControl : public QObject
{
    Q_OBJECT

public:
    static constexpr quint64 kPlaceholderId = 123456789;

    QGuiBaseControl(QGuiControl *control, QGuiValue *value);
    ~QGuiBaseControl() override;

    virtual void setValue(double value);
    virtual double value() const;
    virtual void setId(quint64 id);
    virtual quint64 id() const;
    virtual void startEdit();
    virtual void endEdit();
    // Binds another value (or none); the previous value is disconnected and
    // a placeholder still bound is deleted.
    virtual void setValue(QGuiValue *value);

    QGuiValue *boundValue() const;

signals:
    void setValueSignal(double value);

public slots:
    virtual void valueChanged(QGuiValue *value);
    virtual void valueDestroyed(QObject *object);

private:
    void bind(QGuiValue *value);
    void disconnectValue();

    QGuiControl *m_control;
    QPointer<QGuiValue> m_value;
    QPointer<QGuiValue> m_placeholder;
    QMetaObject::Connection m_connections[3];
};
