#pragma once

#include "foundation/QGuiControl.h"
#include "gui/QGuiLabel.h"

// A label showing its control value as a decimal number; a typed number goes
// back into the value.
class QGuiValueLabel : public QGuiLabel, public QGuiControl
{
    Q_OBJECT
public:
    QGuiValueLabel(QWidget *parent, QGuiValue *value);

    // The control's binding, not the label's own.
    using QGuiControl::setValue;
    using QGuiControl::value;

    void setDecimals(int decimals);
    int decimals() const { return m_decimals; }
    QString numberText(double v) const;
    void valueChanged(double v) override;

public slots:
    void textChange();

private:
    int m_decimals = 5;
    quint64 m_handledCommit = 0;
};
