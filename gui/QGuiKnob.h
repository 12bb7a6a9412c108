#pragma once

#include "foundation/QGuiControl.h"

#include <QDial>
#include <QList>
#include <QPixmap>
#include <QPointer>

class QGuiLabel;
class QGuiValue;

// The rotary control of the skinned panels: shows its value as one frame of
// a film strip and edits it by circular (the dial's own) or linear dragging,
// keys and wheel. A Ctrl-click resets it to 0.5. The dial's integer always
// follows the value, so a key or wheel step starts from what is shown.
class QGuiKnob : public QDial, public QGuiControl
{
    Q_OBJECT
public:
    QGuiKnob(QWidget *parent, QGuiValue *value, const QString &fileName, qint64 frameCount, bool useAlpha,
             bool verticalStrip);
    QGuiKnob(QWidget *parent, QGuiValue *value, QPixmap *pixmap, qint64 frameCount, bool useAlpha,
             bool verticalStrip);
    ~QGuiKnob() override;

    using QGuiControl::setValue;
    using QGuiControl::value;

    void setTitle(const QString &title) { m_title = title; }
    QString title() const { return m_title; }
    void enableValueToolTip(bool on);
    void setLabel(QGuiLabel *label);
    void setDisplayValue(QGuiValue *value);
    virtual QString valueText(double v);
    void valueChanged(double v) override;
    void showValueToolTip(double v);
    qint64 frameCount() const { return m_frameCount; }
    // The frame shown for v.
    qint64 frameIndex(double v) const;
    bool isLocked() const { return m_locked; }

    static void setKnobMode(int mode);
    static int knobMode();
    static QList<QGuiKnob *> knobs();

    // Settings the knob's creator may write after construction.
    bool indicatorLine = true;
    bool linear = false;
    bool horizontal = false;
    qint64 pixelsPerRange = 40;

public slots:
    void dialSetValue(int i);
    void paintEvent(QPaintEvent *event) override;
    void value2point(QPoint &out);
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void valueChanged(QGuiValue *value);
    void setLocked(bool locked);

private:
    void init(QGuiValue *value, const QPixmap *pixmap);
    void syncDial(double v);

    double m_startValue = 0;
    double m_resetValue = 0.5;
    QPixmap m_filmStrip;
    QPoint m_pressPoint;
    QString m_fileName;
    QPointer<QGuiValue> m_displayValue;
    qint64 m_frameCount;
    bool m_useAlpha;
    bool m_verticalStrip;
    bool m_valueToolTip = false;
    QPointer<QGuiLabel> m_label;
    QString m_title;
    bool m_locked = false;
    bool m_editOpen = false;
    bool m_hasValue = false;
};
