#pragma once

#include <QPixmap>
#include <QWidget>

// Shows one image at its own size (0 x 0 when it is missing).
class QImageView : public QWidget
{
    Q_OBJECT
public:
    QImageView(const QString &fileName, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_pixmap;
};
