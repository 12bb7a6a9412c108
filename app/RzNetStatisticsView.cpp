/*
 * Polls the media connection through a guarded pointer and shows what it finds: counters and rates
 * in one text label, fill levels in a stack of colour meters. The constructor lays out the widgets
 * and starts the timer; each tick runs the refresh, which leaves the last picture standing when
 * the source or its socket is gone. The same counters drive the quality warning.
 */
#include "app/RzNetStatisticsView.h"

#include "foundation/RzReplaceableClock.h"
#include "foundation/RzUtilities.h"
#include "gui/QColorMeter.h"
#include "net/RzAudioTransmit.h"
#include "net/RzMediaSocket.h"
#include "net/RzUdpServer.h"

#include <QLabel>
#include <QTimerEvent>

namespace {

// The order is shared with the levels array in refresh(), which is paired with the bars by index.
const char *const BarNames[RzNetStatisticsView::BarCount] = {
    "audioTimeBuffer", "videoTimeBuffer", "audioTransmit", "writeAudio", "writeOther",
};
constexpr int RefreshIntervalMs = 250;

} // namespace

RzNetStatisticsView::RzNetStatisticsView(QWidget *parent, RzNetStatisticsSource *receiveSide)
    : QWidget(parent)
    , m_receiveSide(receiveSide)
{
    m_text = new QLabel(this);
    m_text->setFixedSize(300, 60);
    m_text->move(0, 0);
    // The label is 60 high, so the first bar sits at 64; addBar() moves y on by 24, which puts the
    // others at 88, 112, 136 and 160.
    qint64 y = m_text->height() + 4;
    for (int i = 0; i < BarCount; ++i)
        m_bars[size_t(i)] = addBar(y, QString::fromLatin1(BarNames[i]));
    m_timerId = startTimer(RefreshIntervalMs);
}

RzNetStatisticsView::~RzNetStatisticsView()
{
    if (m_timerId != 0)
        killTimer(m_timerId);
    m_receiveSide.clear();
}

QColorMeter *RzNetStatisticsView::addBar(qint64 &y, const QString &name)
{
    auto *bar = new QColorMeter(this, QColor(QStringLiteral("#008080")), QColor(QStringLiteral("#ff0000")),
                                QColor(QStringLiteral("#101010")), true);
    bar->setFixedSize(300, 20);
    bar->move(0, int(y));
    auto *label = new QLabel(name, this);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(300, 20);
    label->move(0, int(y));
    // Bar and label cover the same rectangle, so the name must be on top to stay readable.
    label->raise();
    y += 24;
    return bar;
}

void RzNetStatisticsView::timerEvent(QTimerEvent *event)
{
    // Another timer's event goes to the base class; a null event counts as a tick.
    if (event != nullptr && event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    refresh();
}

void RzNetStatisticsView::refresh()
{
    if (!m_receiveSide)
        return;
    RzMediaSocket *socket = m_receiveSide->mediaSocket();
    if (socket == nullptr)
        return;

    if (RzUdpServer *server = socket->udpServer()) {
        const RzUdpReader::Statistics s = server->statistics();
        const quint64 sendKbit = socket->sendRate() * 8;
        const quint64 receiveKbit = socket->receiveRate() * 8;
        m_text->setText(QStringLiteral("recv: %1 trns: %2\nmiss: %3 miss/sec: %4 incon: %5\nresent: %6\nTR: %7 RC: %8")
                            .arg(quint64(s.receiveErrors))
                            .arg(quint64(s.transmitErrors))
                            .arg(quint64(s.timeouts))
                            .arg(quint64(s.missesPerSecond))
                            .arg(quint64(s.sequenceInconsistencies))
                            .arg(quint64(s.resent))
                            .arg(sendKbit)
                            .arg(receiveKbit));
        // Nine misses per second still pass, ten do not. While disconnected the counters are reset
        // and no warning is given.
        if (s.missesPerSecond > MissesPerSecondLimit) {
            if (!socket->isConnected()) {
                server->resetStatistics();
            } else if (m_warningsEnabled) {
                const qint64 now = RzReplaceableClock::now();
                // The gap must exceed the interval: after a warning at 100000, one at 130000 is
                // held back and one at 130001 is shown.
                if (now - m_lastWarningTime > WarningIntervalMs) {
                    // Set before the box opens: refreshes inside its event
                    // loop open no second box.
                    m_lastWarningTime = now;
                    warningBox(this, tr("Network Quality Warning"),
                               tr("Bad connection quality.\nPlease reduce up/downstream rates."),
                               QMessageBox::Ok);
                }
            }
        }
    }

    // The warning box runs an event loop in which the source or its socket may go away, so both
    // are looked up again.
    if (!m_receiveSide)
        return;
    socket = m_receiveSide->mediaSocket();
    if (socket == nullptr)
        return;
    RzAudioTransmit *sender = socket->audioTransmit();
    const double levels[BarCount] = {
        m_receiveSide->audioTimeBufferFill(),
        m_receiveSide->videoTimeBufferFill(),
        sender != nullptr ? sender->queueFill() : 0.0,
        socket->audioQueue().fillLevel(),
        socket->otherQueue().fillLevel(),
    };
    for (int i = 0; i < BarCount; ++i)
        m_bars[size_t(i)]->setValue(levels[i]);
}
