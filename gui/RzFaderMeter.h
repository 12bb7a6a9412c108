#pragma once

#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "foundation/QGuiValue.h"

// A handle over a partly lit meter image: edits the fader value while the
// lit part of the meter shows the meter value. Vertical when the meter image
// is narrower than high.
class RzFaderMeter : public QWidget
{
    Q_OBJECT
public:
    RzFaderMeter(QWidget *parent, QGuiValue *faderValue, QGuiValue *meterValue,
                 const QString &handleFile, const QString &meterFile, qint64 handleXOffset,
                 qint64 handleYOffset, QRect handleRect);

    bool isVertical() const { return m_meterRect.width() < m_meterRect.height(); }
    // Where the handle is drawn for the fader value f.
    QPoint handlePosition(double f) const;

public slots:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void valueChanged(QGuiValue *value);

private:
    const double m_resetValue = 0.5;
    QPixmap m_handle;
    QPixmap m_meter;
    QRect m_handleRect;
    QRect m_meterRect;
    // Not owned; either may be torn down first or be missing.
    QPointer<QGuiValue> m_faderValue;
    QPointer<QGuiValue> m_meterValue;
    qint64 m_handleXOffset;
    qint64 m_handleYOffset;
    bool m_editOpen = false;
};
