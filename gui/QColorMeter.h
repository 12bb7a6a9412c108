#pragma once

#include "foundation/QGuiControl.h"

#include <QColor>
#include <QWidget>

// A bar filled up to the value with a colour blended from `from` (at 0) to
// `to` (at 1); the rest is the background colour.
class QColorMeter : public QWidget, public QGuiControl
{
    Q_OBJECT
public:
    QColorMeter(QWidget *parent, QColor from, QColor to, QColor background, bool horizontal);

    QColor colorFor(double v) const;

public slots:
    void paintEvent(QPaintEvent *event) override;
    void valueChanged(double value) override;

private:
    QColor m_from;
    QColor m_to;
    QColor m_background;
    bool m_horizontal;
};
