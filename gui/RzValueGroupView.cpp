/*
 * Paints a row of values as coloured bars and writes mouse input back to them. The view registers
 * itself as a listener of the values, and its valueChanged slot requests the repaint; the editing
 * methods do not repaint themselves. A value's list index fixes its bar, and painting and hit
 * testing both derive the column from barPixels. The inherited colour ramp is shared state that
 * painting restarts and advances.
 */
#include "gui/RzValueGroupView.h"

#include "foundation/QGuiValue.h"
#include "foundation/RzMenuRunner.h"
#include "gui/RzSkinLook.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

const QColor kBackgroundLeft(200, 200, 200);
const QColor kBackgroundRight(90, 90, 90);

} // namespace

RzValueGroupView::RzValueGroupView(const QList<QGuiValue *> &values, QWidget *parent)
    : QWidget(parent), RzRainbowColors(100)
{
    for (QGuiValue *v : values)
        m_values.append(QPointer<QGuiValue>(v));
    // One ramp step per value replaces the 100 given to the base. Null entries are kept and
    // counted, so bars line up with the caller's list.
    setColorCount(m_values.size());
    for (QGuiValue *v : values)
        if (v != nullptr)
            v->addListener(this);
}

RzValueGroupView::~RzValueGroupView() = default;

QStringList RzValueGroupView::patternNames()
{
    return {QStringLiteral("Default"),    QStringLiteral("All zero"),   QStringLiteral("All full"),
            QStringLiteral("Each 2nd A"), QStringLiteral("Each 2nd B"), QStringLiteral("1-2"),
            QStringLiteral("2-1"),        QStringLiteral("Descending"), QStringLiteral("Ascending")};
}

int RzValueGroupView::barPixels() const
{
    // A width of 0.5 truncates to 0 and becomes 1; setValueAt divides by this result, so it must
    // not be 0.
    const int bw = rzTruncToInt(m_barWidth);
    return bw < 1 ? 1 : bw;
}

void RzValueGroupView::valueChanged(QGuiValue *value)
{
    Q_UNUSED(value);
    // update() only schedules painting, so a burst of changes can end in a single repaint.
    update();
}

void RzValueGroupView::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.eraseRect(0, 0, w, h);
    QLinearGradient gradient(0, 0, w, 0);
    gradient.setColorAt(0, kBackgroundLeft);
    gradient.setColorAt(1, kBackgroundRight);
    painter.fillRect(QRect(0, 0, w, h), gradient);
    painter.setPen(Qt::black);
    painter.drawLine(0, h, w, h);
    painter.drawLine(0, 0, w, 0);
    painter.drawLine(0, h / 2, w, h / 2);

    // Starting at index 0 gives a bar the same colour on each repaint.
    restartColors();
    const int bw = barPixels();
    for (int k = 0; k < m_values.size(); ++k) {
        const int x = k * bw;
        double v = m_values.at(k) ? m_values.at(k)->value() : 0.0;
        // A value may hold anything: paint no number as 0 and keep the bar's
        // top within a view height of the view.
        if (!std::isfinite(v))
            v = 0;
        v = qBound(-1.0, v, 2.0);
        // In a view 100 high, 0.25 gives top 75 and fills rows 75 to 99; 0 gives top 100 and fills
        // nothing.
        const int top = rzTruncToInt(h - v * h);
        // The colour is taken even when nothing is filled, so an empty bar does not shift the
        // colours after it.
        const QColor colour = nextColor();
        if (top <= h - 1)
            painter.fillRect(QRect(QPoint(x, top), QPoint(x + bw, h - 1)), colour);
        // One step is already taken, so stride - 1 are skipped: six bars with stride 3 use ramp
        // indexes 0, 3, 0, 3, 0, 3.
        for (qint64 s = 1; s < m_colorStride; ++s)
            nextColor();
        // The pen outline reaches one pixel beyond the rectangle's size, so bw - 1 covers exactly
        // bw columns. The test on top keeps the height from going negative.
        if (bw > 4 && top <= h - 2) {
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRect(x, top, bw - 1, h - 2 - top));
        }
    }
}

void RzValueGroupView::setValueAt(const QPoint &position)
{
    // With 10-pixel bars, x = 25 gives bar 2, which is painted from x = 20.
    const int bar = position.x() / barPixels();
    if (bar < 0 || bar >= m_values.size())
        return;
    QGuiValue *value = m_values.at(bar).data();
    if (value == nullptr)
        return;
    const Qt::KeyboardModifiers mods = QGuiApplication::keyboardModifiers();
    double v;
    // Ctrl wins over Shift, and Shift over Alt, when several are held.
    if (mods & Qt::ControlModifier)
        v = m_resetValue;
    else if (mods & Qt::ShiftModifier)
        v = 1.0;
    else if (mods & Qt::AltModifier)
        v = 0.0;
    else
        v = double(height() - position.y()) / double(height());
    // At height 100, y = 25 gives 0.75. A drag above the view, say y = -20, gives 1.2 and is
    // stored as 1; the reset value is clamped as well.
    value->setValue(rzClampUnit(v));
}

void RzValueGroupView::applyPattern(Pattern pattern)
{
    const int n = m_values.size();
    QList<QGuiValue *> raw;
    for (const QPointer<QGuiValue> &p : qAsConst(m_values))
        raw.append(p.data());
    for (int i = 0; i < n; ++i) {
        QGuiValue *value = m_values.at(i).data();
        if (value == nullptr)
            continue;
        // A value listed twice gets its first index both times, so the two alternating patterns
        // set it consistently. The other position-based patterns use i, where the last entry wins.
        const int first = raw.indexOf(value);
        double v = 0;
        switch (pattern) {
        case Default:
            v = 0.5;
            break;
        case AllZero:
            v = 0.0;
            break;
        case AllFull:
            v = 1.0;
            break;
        case EachSecondA:
            v = first % 2 == 0 ? 0.0 : 0.5;
            break;
        case EachSecondB:
            v = first % 2 == 0 ? 0.5 : 0.0;
            break;
        case OneTwo:
            // Entries go in pairs: indexes 0 and 1 get 0.0, 2 and 3 get 0.5, then again from 0.0.
            v = (i / 2) % 2 == 0 ? 0.0 : 0.5;
            break;
        case TwoOne:
            v = (i / 2) % 2 == 0 ? 0.5 : 0.0;
            break;
        case Descending:
            // Three entries get 0.75, 0.5 and 0.25; Ascending gives 0, 0.25 and 0.5. Null entries
            // count in n and use up a step.
            v = 0.75 - i * (0.75 / n);
            break;
        case Ascending:
            v = i * (0.75 / n);
            break;
        case PatternCount:
            return;
        }
        value->setValue(v);
    }
}

void RzValueGroupView::mousePressEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        setValueAt(event->localPos().toPoint());
        return;
    }
    if (!(event->buttons() & Qt::RightButton))
        return;
    const QStringList names = patternNames();
    QStringList texts;
    auto *menu = new QMenu(this);
    for (const QString &name : names) {
        // The position in texts becomes the Pattern, so patternNames and the enum must keep the
        // same order. Two equal translations would both select the earlier pattern.
        texts.append(tr(name.toUtf8().constData()));
        menu->addAction(texts.last());
    }
    // The menu runs a nested event loop in which anything may happen to the
    // view, the menu with it.
    QPointer<RzValueGroupView> self(this);
    QPointer<QMenu> menuGuard(menu);
    QAction *chosen = RzMenuRunner::run(menu, QCursor::pos());
    // If the view is gone, its child menu went with it, and no member may be touched.
    if (!self)
        return;
    // The pointer is looked up among the menu's current actions before it is dereferenced, since
    // the action may have been deleted meanwhile.
    if (chosen != nullptr && menuGuard && menu->actions().contains(chosen)) {
        const int index = texts.indexOf(chosen->text());
        if (index >= 0)
            applyPattern(Pattern(index));
    }
    delete menuGuard.data();
}

void RzValueGroupView::mouseMoveEvent(QMouseEvent *event)
{
    // Dragging sets the bars at the reported pointer positions, so a fast drag can skip some.
    if (event->buttons() & Qt::LeftButton)
        setValueAt(event->localPos().toPoint());
}
