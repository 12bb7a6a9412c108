#pragma once

#include <QColor>
#include <QFrame>

class QPainter;
class RzGradientFrame;

// Paints a whole gradient frame in place of its gradient. Not owned by the frame.
class RzGradientFramePaintHook
{
public:
    virtual void paint(RzGradientFrame *frame, QPainter *painter);

protected:
    ~RzGradientFramePaintHook() = default;
};

// A frame filled with a vertical three-colour gradient: the top colour, the
// middle colour at the middle stop and the bottom colour. New frames take the
// class-wide defaults, which the look set-up fixes once at start-up.
class RzGradientFrame : public QFrame
{
    Q_OBJECT
public:
    explicit RzGradientFrame(QWidget *parent = nullptr);

    void setTopColor(const QColor &color);
    void setMiddleColor(const QColor &color);
    void setBottomColor(const QColor &color);
    void setGradientFactor(double middleStop);
    void setPaintHook(RzGradientFramePaintHook *hook) { m_paintHook = hook; }
    void setUserValue(qint64 value) { m_userValue = value; }
    qint64 userValue() const { return m_userValue; }

    QColor topColor() const { return m_topColor; }
    QColor middleColor() const { return m_middleColor; }
    QColor bottomColor() const { return m_bottomColor; }
    double gradientFactor() const { return m_middleStop; }

    void paintGradient(QPainter *painter);

    // Main thread only; frames built before keep their colours.
    static void setDefaultColors(const QColor &top, const QColor &middle, const QColor &bottom,
                                 double middleStop);
    static void defaultColors(QColor &top, QColor &middle, QColor &bottom, double &middleStop);

    // Gives the frame (null: nothing) the class-wide alternate top and bottom
    // colours, their per-channel mean in the middle and the middle stop 0.5.
    static void useAlternateColors(RzGradientFrame *frame);
    // Moves the alternate colours on by one step of 16 on a channel; reset
    // starts again from (48, 48, 48) over (16, 16, 16) before stepping.
    static void stepAlternateColors(bool reset);
    static void alternateColors(QColor &top, QColor &bottom);

public slots:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_middleStop;
    QColor m_topColor;
    QColor m_middleColor;
    QColor m_bottomColor;
    RzGradientFramePaintHook *m_paintHook = nullptr;
    qint64 m_userValue = 0;
};
