#pragma once

#include "foundation/QGuiControl.h"
#include "foundation/RzObject.h"
#include "gui/QGuiLabel.h"

// A label showing its control value, a time in seconds, as a transport
// position in clock or bars form. It does not follow the value while it has
// the keyboard focus.
class QGuiValuePositionLabel : public QGuiLabel, public QGuiControl, public RzObject
{
    Q_OBJECT
public:
    QGuiValuePositionLabel(QWidget *parent, bool barsMode, RzObject *owner);

    using QGuiControl::setValue;
    using QGuiControl::value;

    bool barsMode() const { return m_barsMode; }
    void valueChanged(double seconds) override;

private:
    bool m_barsMode;
};
