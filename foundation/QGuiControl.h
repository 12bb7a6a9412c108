#pragma once

#include <QtGlobal>

class QGuiBaseControl;
class QGuiValue;
class QObject;

// Mix-in of every skinned control: binds the control to one value. Input
// goes out through setValue(double); the value's number comes back through
// the display hook valueChanged(double), once at binding and on every change.
class QGuiControl
{
public:
    explicit QGuiControl(QGuiValue *value = nullptr);
    virtual ~QGuiControl();

    QGuiControl(const QGuiControl &) = delete;
    QGuiControl &operator=(const QGuiControl &) = delete;

    virtual void setValue(QGuiValue *value);
    virtual QGuiValue *valueObject() const;
    virtual void addValueListener(QObject *receiver);
    virtual void setValue(double value);
    virtual double value() const;
    virtual void setId(quint64 id);
    virtual quint64 id() const;
    // Display hook, overridden by each control to show the number.
    virtual void valueChanged(double value);
    virtual void startEdit();
    virtual void endEdit();

    QGuiBaseControl *baseControl() const { return m_baseControl; }

private:
    friend class QGuiBaseControl;
    QGuiBaseControl *m_baseControl;
};
