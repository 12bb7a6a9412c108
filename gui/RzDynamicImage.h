#pragma once

#include "media/RzFrameReceiver.h"

#include <QColor>
#include <QWidget>

class QImage;
class RzFrameProvider;

// Shows one provider's latest RGB picture, scaled into the widget with its
// aspect ratio kept and centred between bars of barColor, or a still image
// (a logo with a caption) while the provider has no picture. Notifications
// arrive on the provider's thread and only post a repaint to the main thread.
class RzDynamicImage : public QWidget, public RzFrameReceiver
{
    Q_OBJECT

public:
    RzDynamicImage(QWidget *parent, RzFrameProvider *provider);
    ~RzDynamicImage() override;

    // Sets (loading the file, drawing the caption in) or, with an empty file
    // name, removes the still image. A file that does not load leaves an
    // empty still image without caption.
    void setStillImage(const QString &fileName, const QString &caption);

    // Provider's thread: post a repaint.
    void newFrame(QImage *picture) override;
    void newI420Frame(I420Frame *frame) override;
    void providerRemoved(RzFrameProvider *provider) override;

    // Bars beside or above and below a picture of another aspect ratio; call
    // update() after setting it.
    QColor barColor = Qt::black;

    RzFrameProvider *provider() const { return m_provider; }
    const QImage *stillImage() const { return m_stillImage; }
    int timerId() const { return m_timerId; }
    qint64 lastPictureTime() const { return m_lastPictureTime; }

    static constexpr int kTimerMs = 500;
    static constexpr qint64 kFallbackMs = 2000;

signals:
    void updateRequest();

public slots:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void paintPicture(class QPainter &painter, const QImage &picture);

    RzFrameProvider *m_provider = nullptr;
    QImage *m_stillImage = nullptr;
    qint64 m_lastPictureTime = 0;
    int m_timerId = -1;
};
