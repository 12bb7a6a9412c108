#pragma once

#include "foundation/QGuiControl.h"

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

// A plain fader: a handle image moved along a background image, bound to
// its value through the control mix-in. A press makes the handle jump under
// the pointer; a press with Ctrl resets the value to 0.5 and passes the
// press on to the parent.
class QGuiFader : public QWidget, public QGuiControl
{
    Q_OBJECT
public:
    QGuiFader(QWidget *parent, const QString &backgroundFile, const QString &handleFile,
              bool transparentHandle, QPoint handleOffset, QRect track);

    QPoint handlePosition(double v) const;
    void paintAt(double v);
    bool isHorizontal() const { return m_horizontal; }

    void valueChanged(double value) override;

public slots:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    const double m_resetValue = 0.5;
    QPixmap m_background;
    QPixmap m_handle;
    QRect m_track;
    QPoint m_handleOffset;
    bool m_horizontal = false;
    bool m_dragging = false;
};
