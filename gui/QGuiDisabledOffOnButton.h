#pragma once

#include "gui/QGuiOnOffButton.h"

// A three-frame button (disabled, off, on, one above the other) over a
// push-button panel: a click swaps off and on; a disabled value (0 or less)
// ignores clicks.
class QGuiDisabledOffOnButton : public QGuiOnOffButton
{
    Q_OBJECT
public:
    QGuiDisabledOffOnButton(QWidget *parent, const QString &fileName);

    // The top of the frame drawn for v, within the image's three frames.
    int frameOffset(double v) const;
    void valueChanged(double v) override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
