#pragma once

#include "foundation/QGuiControl.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>

// A two-frame image button (off, on) bound to a value: a left click toggles
// the value, or in push style holds it at 1 while pressed. It can be locked,
// disabled (half opacity) and forced to show a state no value holds.
class QGuiOnOffButton : public QAbstractButton, public QGuiControl
{
    Q_OBJECT
public:
    QGuiOnOffButton(QWidget *parent, const QString &fileName, bool momentary, bool verticalStrip);
    QGuiOnOffButton(QWidget *parent, QGuiValue *value, const QString &fileName, bool momentary,
                    bool verticalStrip);

    using QGuiControl::setValue;
    using QGuiControl::value;

    void setState(bool on);
    bool isStateForced() const { return m_stateForced; }
    bool isLocked() const { return m_locked; }
    bool isMomentary() const { return m_momentary; }
    // Whether the on frame is drawn now.
    bool showsOn() const;
    void valueChanged(double v) override;

signals:
    void buttonPressed();

public slots:
    void setLocked(bool locked);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

    QPixmap m_image;
    bool m_momentary;
    bool m_stateForced = false;
    bool m_forcedState = false;
    bool m_verticalStrip;
    bool m_locked = false;
};
