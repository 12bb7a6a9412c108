#pragma once

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "foundation/QGuiValue.h"

// A fader over a row of meter columns, one per meter value, each lit up to
// its tapered level, with the handle drawn over them.
class QGuiMeterFader : public QWidget
{
    Q_OBJECT
public:
    QGuiMeterFader(QWidget *parent, const QString &backgroundFile, const QString &meterFile,
                   const QString &handleFile, QGuiValue *meterValue, QGuiValue *faderValue,
                   bool transparentHandle);

    void addMeterValue(QGuiValue *value);
    // The handle's top-left for the fader value v, through the taper (the
    // same mapping a drag inverts, so the handle stays under the pointer).
    QPoint handlePosition(double v) const;

public slots:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void valueChanged(QGuiValue *value);

private:
    const double m_resetValue = 0.5;
    QList<QPointer<QGuiValue>> m_meterValues;
    QPointer<QGuiValue> m_faderValue;
    QPixmap m_background;
    QPixmap m_meter;
    QPixmap m_handle;
    bool m_transparentHandle;
    bool m_taper = true;
    bool m_horizontal = false;
    bool m_repaintPending = false;
    bool m_editOpen = false;
};
