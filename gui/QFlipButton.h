#pragma once

#include "foundation/QGuiControl.h"

#include <QAbstractButton>
#include <QPixmap>

// A three-frame button (disabled, normal, pressed): releasing it over the
// button sets the value to 2; it shows the pressed frame while held.
class QFlipButton : public QAbstractButton, public QGuiControl
{
    Q_OBJECT
public:
    QFlipButton(QWidget *parent, const QString &fileName, bool informStyle);

    using QGuiControl::setValue;
    using QGuiControl::value;

    // 0 disabled, 1 normal, 2 pressed.
    int shownFrame() const;
    void valueChanged(double v) override;

public slots:
    void toggleIt();
    void buttonReleased();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_informStyle;
    bool m_armed = true;
    QPixmap m_image;
    bool m_pressedLook = false;
};
