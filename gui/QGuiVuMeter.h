#pragma once

#include "foundation/QGuiControl.h"

#include <QPixmap>
#include <QWidget>

// A level meter: the lit image shows from the bottom (or left) edge up to
// the level, the unlit background covers the rest. Optionally maps the value
// through the meter curve 1 - (1 - v/2)^2, which puts unity gain (0.5) at
// 0.4375 of the travel and full scale at 2.
class QGuiVuMeter : public QWidget, public QGuiControl
{
    Q_OBJECT
public:
    QGuiVuMeter(QWidget *parent, const QString &backgroundFile, const QString &meterFile);

    void setCurve(bool curve) { m_curve = curve; update(); }
    bool curve() const { return m_curve; }
    bool isHorizontal() const { return m_horizontal; }

    // The drawn level, 0..1, for the value v.
    double levelFor(double v) const;
    void paintMeter(double v);

    void valueChanged(double value) override;

public slots:
    void paintEvent(QPaintEvent *event) override;

protected:
    QPixmap m_background;
    QPixmap m_meter;
    bool m_horizontal = false;
    bool m_curve = false;
};
