/*
 * Builds a fader from child labels and a row of meters, and ties the handle to a shared value.
 * Mouse moves are turned into a value and written to m_faderValue; the value's change then reaches
 * valueChanged, which places the handle. Meters are bound to their own values and need no help
 * from the fader. The fader value may be null or go away, so each use of it checks first.
 */
#include "gui/QGuiFaderMeter.h"

#include "foundation/QGuiValue.h"
#include "gui/QGuiMovie.h"
#include "gui/RzFaderHandle.h"
#include "gui/QGuiVuMeter.h"
#include "gui/RzSkinLook.h"

#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QToolTip>

#include <cmath>

QGuiFaderMeter::QGuiFaderMeter(QWidget *parent, const QString &faderBackground,
                               const QString &faderHandle, const QString &meterImage,
                               qint64 meterSegments, QGuiValue *faderValue,
                               const QList<QGuiValue *> &meterValues, qint64 meterValueCount,
                               bool horizontal, qint64 margin, qint64 xOffset, qint64 yOffset,
                               bool guiMeter)
    : QWidget(parent), m_faderValue(faderValue), m_meterValueCount(meterValueCount),
      m_horizontal(horizontal), m_guiMeter(guiMeter)
{
    QPixmap background;
    loadPixmapCached(faderBackground, background);
    m_background = new QLabel(this);
    m_background->setPixmap(background);
    m_background->setFixedSize(background.size());
    setFixedSize(background.size());

    if (m_faderValue)
        m_faderValue->addListener(this);

    loadPixmapCached(faderHandle, m_handle);
    m_handleLabel = new QLabel(this);
    m_handleLabel->setPixmap(m_handle);
    m_handleLabel->setFixedSize(m_handle.size());

    QPixmap meter;
    loadPixmapCached(meterImage, meter);
    int w = meter.width();
    // With gui meters the whole image gives the step between meters; otherwise one segment's share
    // of it does.
    int h = meter.height();
    // A skin's empty segment count parses to 0: count it as one segment.
    const qint64 segments = meterSegments < 1 ? 1 : meterSegments;
    if (!m_guiMeter) {
        w = static_cast<int>(w / segments);
        h = static_cast<int>(h / segments);
    }
    int x = static_cast<int>(m_horizontal ? xOffset : margin);
    int y = static_cast<int>(m_horizontal ? margin : yOffset);
    for (QGuiValue *meterValue : meterValues) {
        // A null value is skipped before the step below, so it leaves no gap in the row.
        if (meterValue == nullptr)
            continue;
        meterValue->addListener(this);
        QWidget *widget = nullptr;
        if (m_guiMeter) {
            auto *vu = new QGuiVuMeter(this, QString(), meterImage);
            vu->setCurve(true);
            // Each meter goes to the bottom of the stack here; lowering the background and raising
            // the handle after the loop gives the final order of background, meters, handle.
            vu->lower();
            vu->setValue(meterValue);
            widget = vu;
        } else {
            auto *movie = new QGuiMovie(this, meterImage, segments, m_horizontal, false);
            movie->lower();
            movie->setValue(meterValue);
            widget = movie;
        }
        widget->move(x, y);
        m_meters.append(widget);
        // Meters line up across the fader's travel. In a vertical fader with w 10 and margin 2
        // they stand at x = 2, 14 and 26.
        if (m_horizontal)
            y += h + static_cast<int>(margin);
        else
            x += w + static_cast<int>(margin);
    }
    m_background->lower();
    m_handleLabel->raise();
    placeHandle();
}

QString QGuiFaderMeter::volumeText(double v)
{
    // The value 0.5 is unity gain: 20 * log10(1) gives 0.00 dB, 1.0 gives 6.02 dB, and 0 gives
    // minus infinity.
    return QStringLiteral("Volume: %1 dB").arg(20.0 * std::log10(2.0 * v), 0, 'f', 2);
}

void QGuiFaderMeter::showVolumeToolTip(double v, bool show)
{
    const QString text = volumeText(v);
    if (show)
        QToolTip::showText(QCursor::pos(), text, this);
    setToolTip(text);
}

void QGuiFaderMeter::placeHandle()
{
    if (!m_faderValue)
        return;
    const double v = m_faderValue->value();
    // With the taper a value of 0.5 puts the handle at 0.75 of the travel, which leaves more room
    // for the low values.
    const double p = m_taper ? faderTaper(v) : v;
    // The label sits one pixel off the track's edge, across the travel.
    const QPoint across = m_horizontal ? QPoint(0, 1) : QPoint(1, 0);
    m_handleLabel->move(faderHandlePoint(m_horizontal, size(), m_handle.size(), p) + across);
    update();
    if (m_guiMeter)
        setToolTip(volumeText(v));
}

void QGuiFaderMeter::valueChanged(QGuiValue *value)
{
    // The meters repaint themselves; only the fader value moves the handle.
    if (value == nullptr || value != m_faderValue.data())
        return;
    placeHandle();
}

void QGuiFaderMeter::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_faderValue) {
        event->ignore();
        return;
    }
    // A reset does not end the press: the edit below is opened in either case, and the release
    // closes it.
    if (resetFaderOnControl(m_faderValue, m_resetValue)) {
        update();
        if (m_guiMeter)
            showVolumeToolTip(m_faderValue->value(), true);
    }
    openFaderEdit(m_faderValue, m_editOpen);
    event->accept();
}

void QGuiFaderMeter::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (m_handle.isNull() || !m_faderValue)
        return;
    const double p = faderPointerFraction(m_horizontal, size(), m_handle.size(), event->pos());
    double v = p;
    if (m_taper) {
        // The pointer gives a place along the travel, so the taper has to be undone before it can
        // serve as a value.
        v = faderUntaper(p);
        if (m_guiMeter)
            showVolumeToolTip(v, true);
    }
    // The handle is not moved here; it follows when the value reports its change to this listener.
    m_faderValue->setValue(rzClampUnit(v));
}

void QGuiFaderMeter::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    closeFaderEdit(m_faderValue, m_editOpen);
    emit mouseReleased();
}
