/*
 * Keeps the value in the caller's units beside the 0 to 1 fraction held by the control base, so
 * progressValue() gives 30 where the meter stands at 0.3 in a range of 0 to 100.
 */
#pragma once

#include "gui/QGuiVuMeter.h"

#include <QColor>
#include <QString>

// A level meter over a value range with a centred, shadowed text.
class QGuiProgress : public QGuiVuMeter
{
    Q_OBJECT
public:
    QGuiProgress(QWidget *parent, const QString &backgroundFile, const QString &meterFile);

    void setRangeAndValue(double minimum, double maximum, double value);
    // Empty text leaves the shown text alone; clearing it takes setText.
    void setValue(double value, const QString &text);
    void setText(const QString &text);
    void setRange(double minimum, double maximum);
    using QGuiControl::setValue;

    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }
    double progressValue() const { return m_value; }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // May be greater than m_maximum; the meter then fills as the value falls.
    double m_minimum = 0.0;
    double m_maximum = 1.0;
    double m_value = 0.0;
    QString m_text;
    QColor m_textColor{50, 50, 50};
    QColor m_shadowColor{240, 240, 240};
    bool m_shadow = true;
};
