/*
 * Shows a value as a film strip frame with an optional pointer line, and edits it through QDial's
 * own dragging or a linear drag. In circular mode the dial's integer passes through dialSetValue
 * into the value; in linear mode mouseMoveEvent writes the value directly. Changes come back
 * through valueChanged(double), which brings the dial, picture and label into line. A list of
 * living knobs lets setKnobMode switch them all at once.
 */
#include "gui/QGuiKnob.h"

#include "foundation/QGuiValue.h"
#include "gui/QGuiLabel.h"
#include "gui/RzSkinLook.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QToolTip>

#include <cmath>

namespace {
// Holds each living knob: init adds it and the destructor takes it out, so setKnobMode never meets
// a dead pointer. The list is built on first use.
QList<QGuiKnob *> &knobList()
{
    static QList<QGuiKnob *> list;
    return list;
}
// 0 leaves dragging to the dial, 2 drags linearly along x, and other values drag linearly along y.
int s_knobMode = 0;
} // namespace

QGuiKnob::QGuiKnob(QWidget *parent, QGuiValue *value, const QString &fileName, qint64 frameCount,
                   bool useAlpha, bool verticalStrip)
    : QDial(parent), QGuiControl(nullptr), m_fileName(fileName),
      // A skin's empty or bad frame count parses to 0 or less: one frame.
      m_frameCount(frameCount < 1 ? 1 : frameCount), m_useAlpha(useAlpha), m_verticalStrip(verticalStrip)
{
    const QPixmap strip(fileName);
    init(value, &strip);
}

QGuiKnob::QGuiKnob(QWidget *parent, QGuiValue *value, QPixmap *pixmap, qint64 frameCount, bool useAlpha,
                   bool verticalStrip)
    : QDial(parent), QGuiControl(nullptr), m_frameCount(frameCount < 1 ? 1 : frameCount),
      m_useAlpha(useAlpha), m_verticalStrip(verticalStrip)
{
    init(value, pixmap);
}

QGuiKnob::~QGuiKnob()
{
    knobList().removeAll(this);
}

void QGuiKnob::init(QGuiValue *value, const QPixmap *pixmap)
{
    if (value) {
        m_hasValue = true;
        QGuiControl::setValue(value);
        value->addListener(this);
        connect(value, &QGuiValue::valueChangedEnabled, this, &QWidget::setEnabled);
        connect(value, &QGuiValue::lockedStateChanged, this, &QGuiKnob::setLocked);
    }
    if (pixmap) {
        // Without alpha in the image, white serves as the transparent colour.
        m_filmStrip = m_useAlpha ? *pixmap : makeWhiteTransparent(*pixmap);
        if (m_verticalStrip)
            setFixedSize(m_filmStrip.width(), static_cast<int>(m_filmStrip.height() / m_frameCount));
        else
            setFixedSize(static_cast<int>(m_filmStrip.width() / m_frameCount), m_filmStrip.height());
    }
    setMinimum(0);
    setMaximum(10000);
    setPageStep(1000);
    setNotchesVisible(false);
    setWrapping(false);
    connect(this, &QAbstractSlider::valueChanged, this, &QGuiKnob::dialSetValue);
    linear = s_knobMode != 0;
    horizontal = s_knobMode == 2;
    pixelsPerRange = 40;
    if (!knobList().contains(this))
        knobList().append(this);
    // Must follow setMaximum, since the dial would cut the number to its old range.
    syncDial(QGuiControl::value());
}

void QGuiKnob::syncDial(double v)
{
    // Without the blocker the dial's signal would run dialSetValue and write the rounded number
    // back: 0.33333 becomes 3333 and would return as 0.3333.
    const QSignalBlocker blocker(this);
    QAbstractSlider::setValue(rzTruncToInt(rzClampUnit(v) * 10000.0 + 0.5));
}

qint64 QGuiKnob::frameIndex(double v) const
{
    // The fraction is cut off: with 64 frames, 0.5 gives 31.5 and so frame 31, and the last frame,
    // 63, appears only at 1.0.
    return static_cast<qint64>(static_cast<double>(m_frameCount - 1) * rzClampUnit(v));
}

void QGuiKnob::enableValueToolTip(bool on)
{
    m_valueToolTip = on;
    setToolTip(valueText(QGuiControl::value()));
}

void QGuiKnob::setLabel(QGuiLabel *label)
{
    m_label = label;
    if (!label)
        return;
    label->setText(valueText(QGuiControl::value()));
    // Only a knob created with a value binds its label to one. The enabled state is copied by hand
    // because the label's connection reports later changes only.
    if (QGuiValue *v = m_hasValue ? valueObject() : nullptr) {
        label->setValue(v);
        label->setEnabled(v->isEnabled());
    }
}

void QGuiKnob::setDisplayValue(QGuiValue *value)
{
    // The display value replaces the knob's own value for the choice of frame alone; the pointer
    // line, texts and edits keep using the knob's value.
    m_displayValue = value;
    if (value)
        value->addListener(this);
}

QString QGuiKnob::valueText(double v)
{
    const QString number = QStringLiteral("%1").arg(v, 0, 'f', 2);
    return m_title.isEmpty() ? number : m_title + QStringLiteral(": ") + number;
}

void QGuiKnob::valueChanged(double v)
{
    syncDial(v);
    update();
    if (m_label)
        m_label->setText(valueText(QGuiControl::value()));
}

void QGuiKnob::valueChanged(QGuiValue *value)
{
    Q_UNUSED(value);
    update();
}

void QGuiKnob::setLocked(bool locked)
{
    m_locked = locked;
}

void QGuiKnob::showValueToolTip(double v)
{
    const QString text = valueText(v);
    // mapToGlobal adds the widget's origin to pos(), so taking pos() off again leaves the global
    // place of the top left corner.
    const QPoint corner = mapToGlobal(pos()) - pos();
    QToolTip::showText(corner + QPoint(width(), -(height() / 2)), text, this);
    setToolTip(text);
}

void QGuiKnob::dialSetValue(int i)
{
    // A linear drag writes the value itself, so the dial's number is not taken over.
    if (linear)
        return;
    QGuiControl::setValue(i * 0.0001);
    sliderChange(QAbstractSlider::SliderValueChange);
}

void QGuiKnob::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    double v = m_displayValue ? m_displayValue->value() : QGuiControl::value();
    v = rzClampUnit(v);
    QPainter painter(this);
    if (!isEnabled())
        painter.setOpacity(0.5);
    if (!m_filmStrip.isNull()) {
        const int i = static_cast<int>(frameIndex(v));
        const QRect source = m_verticalStrip ? QRect(0, i * height(), m_filmStrip.width(), height())
                                             : QRect(i * width(), 0, width(), height());
        painter.drawPixmap(QPoint(0, 0), m_filmStrip, source);
    }
    if (indicatorLine) {
        const int c = width() / 2;
        QPoint p;
        value2point(p);
        painter.setPen(QPen(Qt::white, 3));
        painter.drawLine(QPoint(c, c), p);
        painter.setPen(QPen(Qt::black, 1));
        painter.drawLine(QPoint(c, c), p);
    }
}

void QGuiKnob::value2point(QPoint &out)
{
    double v = QGuiControl::value();
    if (!std::isfinite(v))
        v = 0;
    // The line sweeps 270 degrees clockwise: 0 gives about 3.93 radians (lower left), 0.5 gives
    // 1.57 (straight up) and 1 gives -0.79 (lower right).
    const double a = (0.8333333333333334 - v) / 0.2122065907891938;
    const int c = width() / 2;
    const double r = c - 3;
    // The sine is subtracted because y grows downwards on the screen; adding 0.5 before the cut
    // rounds to the nearest pixel.
    out = QPoint(rzTruncToInt(c + r * std::cos(a) + 0.5), rzTruncToInt(c - r * std::sin(a) + 0.5));
}

void QGuiKnob::mousePressEvent(QMouseEvent *event)
{
    if (m_locked)
        return;
    if (QGuiApplication::keyboardModifiers() & Qt::ControlModifier) {
        QGuiControl::setValue(m_resetValue);
        if (m_valueToolTip)
            showValueToolTip(m_resetValue);
        if (m_label)
            m_label->setText(valueText(m_resetValue));
        return;
    }
    m_pressPoint = event->localPos().toPoint();
    // A linear drag is measured from this value and the press point, not from the last move, so
    // rounding cannot build up.
    m_startValue = QGuiControl::value();
    emit sliderPressed();
    m_editOpen = true;
    startEdit();
}

void QGuiKnob::mouseMoveEvent(QMouseEvent *event)
{
    if (m_locked)
        return;
    if (!linear) {
        QDial::mouseMoveEvent(event);
        return;
    }
    event->accept();
    const QPoint p = event->localPos().toPoint();
    const int d = horizontal ? m_pressPoint.x() - p.x() : m_pressPoint.y() - p.y();
    if (d == 0)
        return;
    const double range = pixelsPerRange > 0 ? static_cast<double>(pixelsPerRange) : 40.0;
    // In vertical mode, 10 pixels up with 40 pixels per range adds 0.25 to the start value. The
    // result is held between 0 and 1.
    const double v = rzClampRange(m_startValue + d / range, 0.0, 1.0);
    QGuiControl::setValue(v);
    if (m_valueToolTip)
        showValueToolTip(v);
    if (m_label)
        m_label->setText(valueText(v));
}

void QGuiKnob::mouseReleaseEvent(QMouseEvent *event)
{
    // The dial's own release would move the value to the click angle: a
    // click alone must not change the value, so it is not called.
    event->accept();
    // A Ctrl press opens no edit, so its release stops here and endEdit is not called without a
    // startEdit.
    if (m_locked || !m_editOpen)
        return;
    m_editOpen = false;
    emit sliderReleased();
    endEdit();
}

void QGuiKnob::setKnobMode(int mode)
{
    // Stored for knobs created later; the loop updates the ones that exist and overwrites settings
    // their creators made.
    s_knobMode = mode;
    for (QGuiKnob *knob : knobList()) {
        knob->linear = mode != 0;
        knob->horizontal = mode == 2;
        knob->pixelsPerRange = 40;
    }
}

int QGuiKnob::knobMode()
{
    return s_knobMode;
}

QList<QGuiKnob *> QGuiKnob::knobs()
{
    return knobList();
}
