/*
 * Declares a two-image button that is a Qt button and a value control at once; the value picks the
 * image until setState forces one.
 */
#pragma once

#include "foundation/QGuiControl.h"

#include <QAbstractButton>
#include <QPixmap>

// A button of two separate images, normal and pressed, bound to a value.
class QGuiButton : public QAbstractButton, public QGuiControl
{
    Q_OBJECT
public:
    QGuiButton(QWidget *parent, const QPixmap &image, const QPixmap &pressedImage, bool momentary);

    using QGuiControl::setValue;
    using QGuiControl::value;

    void setState(bool on);
    bool showsOn() const;
    void valueChanged(double v) override;

public slots:
    void toggleIt();
    void buttonReleased();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_image;
    QPixmap m_pressedImage;
    // When true, the release puts the value back to 0.
    bool m_momentary;
    bool m_stateForced = false;
    bool m_forcedState = false;
};
