#pragma once

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "foundation/QGuiValue.h"
class QLabel;
class QMouseEvent;

// The channel fader of the mixer: a handle label over one or more level
// meters over a background label. The handle follows a squared taper
// (p = 1 - (1 - v)^2) and, with gui meters, the tool tip reads the gain in dB.
class QGuiFaderMeter : public QWidget
{
    Q_OBJECT
public:
    QGuiFaderMeter(QWidget *parent, const QString &faderBackground, const QString &faderHandle,
                   const QString &meterImage, qint64 meterSegments, QGuiValue *faderValue,
                   const QList<QGuiValue *> &meterValues, qint64 meterValueCount, bool horizontal,
                   qint64 margin, qint64 xOffset, qint64 yOffset, bool guiMeter);

    void showVolumeToolTip(double v, bool show);
    static QString volumeText(double v);

    QGuiValue *faderValue() const { return m_faderValue; }
    QLabel *handleLabel() const { return m_handleLabel; }
    qint64 meterValueCount() const { return m_meterValueCount; }
    const QList<QWidget *> &meters() const { return m_meters; }

signals:
    void mouseReleased();

public slots:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void valueChanged(QGuiValue *value);

private:
    void placeHandle();

    const double m_resetValue = 0.5;
    QPixmap m_handle;
    QLabel *m_background = nullptr;
    QLabel *m_handleLabel = nullptr;
    // Not owned: a value torn down before the fader is simply no longer edited.
    QPointer<QGuiValue> m_faderValue;
    qint64 m_meterValueCount;
    bool m_taper = true;
    bool m_horizontal;
    bool m_guiMeter;
    bool m_editOpen = false;
    QList<QWidget *> m_meters;
};
