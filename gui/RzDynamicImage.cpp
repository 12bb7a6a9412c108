/*
 * Frame notices emit a signal whose queued connection ends in update(), and paintEvent then
 * fetches the provider's current frame itself, so the notices' arguments go unused. A timer,
 * started with the first still image, asks for a repaint when no picture has been painted for a
 * while. The widget registers with the provider in its constructor and leaves it in the
 * destructor, unless the provider has announced its removal first.
 */
#include "gui/RzDynamicImage.h"

#include "foundation/RzReplaceableClock.h"
#include "media/RzFrameProvider.h"

#include <QImage>
#include <QPainter>
#include <QTimerEvent>

RzDynamicImage::RzDynamicImage(QWidget *parent, RzFrameProvider *provider)
    : QWidget(parent, Qt::WindowFlags())
    , m_provider(provider)
{
    setAutoFillBackground(false);
    // Qt does not clear the widget before painting, so the bars have to be filled explicitly.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The queued connection is what moves the repaint to the widget's own thread; QWidget::update
    // must not be called from another.
    connect(this, &RzDynamicImage::updateRequest, this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
    if (m_provider)
        m_provider->addReceiver(this);
}

RzDynamicImage::~RzDynamicImage()
{
    if (m_provider)
        m_provider->removeReceiver(this);
    delete m_stillImage;
}

void RzDynamicImage::setStillImage(const QString &fileName, const QString &caption)
{
    if (fileName.isEmpty()) {
        delete m_stillImage;
        m_stillImage = nullptr;
        if (m_timerId > 0)
            killTimer(m_timerId);
        // Back to -1 so that a later still image starts a new timer.
        m_timerId = -1;
        return;
    }
    if (!m_stillImage)
        m_stillImage = new QImage;
    if (m_stillImage->load(fileName)) {
        if (!caption.isEmpty()) {
            QPainter painter(m_stillImage);
            const int height = m_stillImage->height();
            // The corners are inclusive, leaving the last column and row free for the white copy,
            // which is shifted by one pixel.
            const QRect text(QPoint(0, 0), QPoint(m_stillImage->width() - 2, height - 2));
            QFont font = painter.font();
            // Height 31 gives 15 pixels; from height 41 up the size stays at 20.
            font.setPixelSize(height - 1 < 40 ? (height - 1) / 2 : 20);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(text.translated(1, 1), Qt::AlignCenter, caption);
            painter.setPen(Qt::black);
            painter.drawText(text, Qt::AlignCenter, caption);
        }
    } else {
        *m_stillImage = QImage();
    }
    if (m_timerId < 0)
        m_timerId = startTimer(kTimerMs);
}

void RzDynamicImage::newFrame(QImage *)
{
    emit updateRequest();
}

void RzDynamicImage::newI420Frame(I420Frame *)
{
    emit updateRequest();
}

void RzDynamicImage::providerRemoved(RzFrameProvider *)
{
    m_provider = nullptr;
}

void RzDynamicImage::timerEvent(QTimerEvent *)
{
    const qint64 now = RzReplaceableClock::now();
    // After a picture painted at 10000, a tick at 12000 still returns and one at 12500 goes on.
    if (now - m_lastPictureTime <= kFallbackMs)
        return;
    m_lastPictureTime = now;
    if (m_stillImage)
        newFrame(m_stillImage);
}

void RzDynamicImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_provider) {
        if (!m_stillImage)
            painter.fillRect(rect(), Qt::black);
        return;
    }
    if (const QImage *picture = m_provider->currentFrame()) {
        m_lastPictureTime = RzReplaceableClock::now();
        paintPicture(painter, *picture);
    } else if (m_stillImage) {
        paintPicture(painter, *m_stillImage);
    } else {
        painter.fillRect(rect(), Qt::black);
    }
}

void RzDynamicImage::paintPicture(QPainter &painter, const QImage &picture)
{
    const int w = width();
    const int h = height();
    const int pw = picture.width();
    const int ph = picture.height();
    if (pw == w && ph == h) {
        painter.drawImage(0, 0, picture);
        return;
    }
    // A still image that failed to load has height 0 and ends here, before the division.
    if (ph < 1)
        return;
    if (h > 0 && double(pw) / double(ph) == double(w) / double(h)) {
        painter.drawImage(rect(), picture);
        return;
    }
    const QImage scaled = picture.scaled(w, h, Qt::KeepAspectRatio, Qt::FastTransformation);
    const int sw = scaled.width();
    const int sh = scaled.height();
    if (sw < w) {
        const int dx = (w - sw) / 2;
        painter.fillRect(0, 0, dx, h, barColor);
        // The right bar takes the odd pixel: w 1001 and sw 640 give dx 180 and a right bar of 181.
        painter.fillRect(dx + sw, 0, w - dx - sw, h, barColor);
        painter.drawImage(dx, 0, scaled);
    } else if (sh < h) {
        const int dy = (h - sh) / 2;
        painter.fillRect(0, 0, w, dy, barColor);
        painter.fillRect(0, dy + sh, w, h - dy - sh, barColor);
        painter.drawImage(0, dy, scaled);
    } else {
        painter.drawImage(0, 0, scaled);
    }
}
