#pragma once

#include "gui/RzRainbowColors.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QGuiValue;
class QMenu;
class QAction;

// Edits a row of values as vertical bars coloured along a rainbow ramp: the
// left button sets the value under the pointer from its height (Ctrl: the
// reset value, Shift: 1, Alt: 0), the right button offers fill patterns for
// all values. The values are not owned; one that goes away is skipped.
// GUI thread only.
class RzValueGroupView : public QWidget, public RzRainbowColors
{
    Q_OBJECT
public:
    enum Pattern {
        Default,
        AllZero,
        AllFull,
        EachSecondA,
        EachSecondB,
        OneTwo,
        TwoOne,
        Descending,
        Ascending,
        PatternCount
    };

    RzValueGroupView(const QList<QGuiValue *> &values, QWidget *parent);
    ~RzValueGroupView() override;

    void setValueAt(const QPoint &position);
    // Sets every value by the pattern, in list order.
    void applyPattern(Pattern pattern);
    // The menu's entry texts, untranslated, in pattern order.
    static QStringList patternNames();

    double barWidth() const { return m_barWidth; }
    void setBarWidth(double width)
    {
        m_barWidth = width;
        update();
    }
    double resetValue() const { return m_resetValue; }
    void setResetValue(double value) { m_resetValue = value; }
    qint64 colorStride() const { return m_colorStride; }
    void setColorStride(qint64 stride)
    {
        m_colorStride = stride;
        update();
    }
    // The bar width in whole pixels, at least 1.
    int barPixels() const;

public slots:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void valueChanged(QGuiValue *value);

private:
    double m_barWidth = 10;
    double m_resetValue = 0.5;
    QList<QPointer<QGuiValue>> m_values;
    qint64 m_colorStride = 1;
};
