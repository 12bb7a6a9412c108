/*
 * Fills the widget with pairs of caption and value labels laid out from one static table. The
 * constructor walks the table, looks each name up in the container and hands the result to
 * addControl, which makes both labels children of this widget, so Qt deletes them with it. The
 * values are only pointed at, never deleted here.
 */
#include "app/BivaneConfigView.h"

#include "foundation/QGuiValue.h"
#include "foundation/RzValueContainer.h"
#include "gui/QBackgroundLabel.h"

#include <QColor>

// Columns start at 20 and 194: a label 164 wide ends at 184, leaving a gap of 10 pixels. Rows step
// by 55, which is two labels of 25 and 5 pixels of space.
const BivaneConfigView::Control BivaneConfigView::Controls[ControlCount] = {
    {"AudioDevice", "Audio Device", 20, 20},
    {"AudioOutputs", "Audio Output", 20, 75},
    {"MicInput", "Mic Input", 20, 130},
    {"InstrInput", "Instrument Input", 20, 185},
    {"ChannelMode", "Transmit Mode", 20, 240},
    {"ArtistAudioUpstream", "Audio Upstream", 194, 20},
    {"ArtistVideoUpstream", "Video Upstream", 194, 75},
    {"ArtistVideoDevice", "Video Device", 194, 130},
};

namespace {

const QSize LabelSize(164, 25);
constexpr int ValueLabelOffset = 25;

} // namespace

BivaneConfigView::BivaneConfigView(RzValueContainer *values, QWidget *parent)
    : QWidget(parent)
{
    for (const Control &control : Controls) {
        // Without a container every control is still built, with an empty value label.
        QGuiValue *value = values != nullptr ? values->getValue(QString::fromLatin1(control.valueName)) : nullptr;
        addControl(QString::fromLatin1(control.caption), control.x, control.y, value);
    }
}

QBackgroundLabel *BivaneConfigView::addControl(const QString &caption, int x, int y, QGuiValue *value)
{
    auto *captionLabel = new QBackgroundLabel(this, QString());
    captionLabel->setText(caption);
    captionLabel->setAlignment(Qt::AlignCenter);
    captionLabel->setBackgroundColor(QColor(20, 20, 50, 200));
    captionLabel->setTextColor(QColor(QStringLiteral("#b9bbc0")));
    captionLabel->setShadowColor(QColor(QStringLiteral("#100808")));
    captionLabel->setFrameColor(QColor(0, 0, 0, 200));
    captionLabel->setBoxOnly();
    captionLabel->setClickable(false);
    captionLabel->setFixedSize(LabelSize);
    captionLabel->move(x, y);
    // Qt leaves a child hidden when it is added to a widget already on screen, so a later
    // addControl call needs show().
    captionLabel->show();

    auto *valueLabel = new QBackgroundLabel(this, QString());
    if (value != nullptr) {
        valueLabel->setValue(value);
        valueLabel->setText(value->text());
    }
    valueLabel->setAlignment(Qt::AlignCenter);
    valueLabel->setBackgroundColor(QColor(20, 50, 60, 200));
    valueLabel->setTextColor(QColor(QStringLiteral("#c9cbd0")));
    valueLabel->setShadowColor(QColor(QStringLiteral("#100808")));
    valueLabel->setFrameColor(QColor(10, 20, 30, 200));
    valueLabel->setBoxOnly();
    valueLabel->setFixedSize(LabelSize);
    valueLabel->move(x, y + ValueLabelOffset);
    valueLabel->show();
    return valueLabel;
}
