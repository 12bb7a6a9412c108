#pragma once

#include "gui/QGuiLabel.h"

// A label over a background image; its text follows its value and a left
// press sets the value to 1.0.
class QBackgroundLabel : public QGuiLabel
{
    Q_OBJECT
public:
    QBackgroundLabel(QWidget *parent, const QString &imageFile);

    QPixmap background() const { return m_background; }
    void setBox(bool on) { m_box = on; }
    // Draws the image: box on, frame off.
    void setBoxOnly()
    {
        m_box = true;
        m_frame = false;
    }

public slots:
    void mousePressEvent(QMouseEvent *event) override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void followValueText();

    QPixmap m_background;
};
