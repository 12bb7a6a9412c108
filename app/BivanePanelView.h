#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

// The main window's plain panel: paints an image scaled to the widget, or,
// without one, an optional dark vertical gradient under bevel lines, or
// nothing at all when transparent.
class BivanePanelView : public QWidget
{
    Q_OBJECT

public:
    explicit BivanePanelView(QWidget *parent = nullptr);

    // Stores the image and fixes the widget to its size (0 x 0 for a null
    // image).
    void setImage(const QImage &image);
    void setColor(const QColor &color);
    void setGradient(bool on);
    void setTransparent(bool on);

    QColor color() const { return m_color; }
    QImage image() const { return m_image; }
    qint64 bevelWidth() const { return m_bevelWidth; }
    bool gradient() const { return m_gradient; }
    bool transparent() const { return m_transparent; }

public slots:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    QImage m_image;
    qint64 m_bevelWidth = 8;
    bool m_gradient = true;
    bool m_transparent = false;
};
