#pragma once

#include "foundation/QGuiControl.h"

#include <QPixmap>
#include <QWidget>

// A film strip: one image holding frameCount frames side by side
// (horizontal) or one above the other; shows the frame for the value's range
// and, unless disabled, sets the value from presses and drags along its axis.
class QGuiMovie : public QWidget, public QGuiControl
{
    Q_OBJECT
public:
    QGuiMovie(QWidget *parent, const QString &fileName, qint64 frameCount, bool horizontal,
              bool mouseOpposite);

    void setMouseDisabled(bool disabled) { m_mouseDisabled = disabled; }
    bool isMouseDisabled() const { return m_mouseDisabled; }
    qint64 frameCount() const { return m_frameCount; }
    // The frame shown for the value v.
    qint64 frameIndex(double v) const;

    void valueChanged(double value) override;

public slots:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QPixmap m_film;
    qint64 m_frameCount;
    qint64 m_frameHeight = 0;
    qint64 m_frameWidth = 0;
    bool m_horizontal;
    bool m_mouseDisabled = false;
    bool m_mouseOpposite;
};
